#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qv::test {

ProgramRun::ProgramRun(const std::filesystem::path& program, std::vector<std::string> arguments,
                       const std::filesystem::path& home,
                       const std::filesystem::path& stderr_file, const std::string& display)
    : stderr_file_(stderr_file) {
  const char* test_display = std::getenv("DISPLAY");
  std::vector<std::string> environment = {
      "DISPLAY=" + (display.empty() ? std::string(test_display ? test_display : "") : display),
      "HOME=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_RUNTIME_DIR=" + home.string(),
      "PATH=/usr/bin:/bin",
      // The mailbox the program is built with is a public host, and an owner's start names it
      // in the policy. The mailbox client honours the usual proxy variables: its requests go
      // to a closed port on loopback instead, so a started program never reaches another host.
      "https_proxy=http://127.0.0.1:1",
      "http_proxy=http://127.0.0.1:1",
  };
  // The sanitizer builds' settings, and the renderer's, go with the test into what it starts.
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "LP_NUM_THREADS"}) {
    if (const char* value = std::getenv(name)) {
      environment.push_back(std::string(name) + "=" + value);
    }
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  arguments.insert(arguments.begin(), path);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const std::string err = stderr_file.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Spawned rather than forked: the test process has threads.
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

ProgramRun::~ProgramRun() { end(); }

std::optional<int> ProgramRun::wait(std::chrono::milliseconds deadline) {
  if (status_ || pid_ <= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      return status_;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ProgramRun::end() {
  if (pid_ <= 0 || status_) return;
  kill(pid_, SIGTERM);
  if (wait(std::chrono::seconds(5))) return;
  kill(pid_, SIGKILL);
  (void)wait(std::chrono::seconds(5));
}

std::string ProgramRun::error_output() const {
  std::ifstream in(stderr_file_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qv::test
