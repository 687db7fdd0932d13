/*
 * Starts helper programs with posix_spawnp, either collecting their standard output until they
 * finish or leaving them to run. Both ways build the argument array with pointers and reap the
 * child with wait_for, the first on the calling thread and the second on a detached one.
 */
#include "ui/system/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace qv {

namespace {

// The result borrows the strings' memory, so argv must outlive it unchanged. The closing null
// marks the end of the array for posix_spawnp.
std::vector<char*> pointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Gives the exit code, or -1 when the child did not exit normally or waiting failed. A wait
// interrupted by a signal is retried.
int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Error start_failed() { return Error{"Could not start a helper program of the desktop."}; }

}  // namespace

Result<ProcessOutput> run_process(const std::vector<std::string>& argv) {
  if (argv.empty()) return tl::unexpected(start_failed());
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the started program; the duplicate made on its
  // standard output does not inherit the flag and stays open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return tl::unexpected(start_failed());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args = pointers(argv);
  pid_t child = -1;
  const int started = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or read would never report the end of the
  // output.
  close(pipe_fds[1]);
  if (started != 0) {
    close(pipe_fds[0]);
    return tl::unexpected(start_failed());
  }
  ProcessOutput output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      output.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  // Waiting comes after draining the pipe: a child that fills it blocks until someone reads, so
  // waiting first could hang both sides.
  output.exit_code = wait_for(child);
  return output;
}

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return tl::unexpected(start_failed());
  std::vector<char*> args = pointers(argv);
  pid_t child = -1;
  if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    return tl::unexpected(start_failed());
  }
  // Reaped on a thread of its own so the helper leaves no zombie behind.
  std::thread([child] { wait_for(child); }).detach();
  return {};
}

}  // namespace qv
