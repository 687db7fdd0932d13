// ProgramRun: one start of the program itself, as its own process, for the tests that drive
// real windows.
//
// The process gets a small environment of its own: the given display, a home folder given by
// the test (so nothing of the machine's user is read or written), a plain PATH, the test's
// own sanitizer and renderer settings, and an HTTP proxy on a closed loopback port (so its
// mailbox requests never leave the machine). Its
// standard error goes to a file the test can read. The object ends the process if the test
// has not.
//
// Thread-safety: one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

class ProgramRun {
 public:
  // Starts `program` with `arguments` (not including the program's name) on X display
  // `display` (the test's DISPLAY when empty). started() tells whether the process was created.
  ProgramRun(const std::filesystem::path& program, std::vector<std::string> arguments,
             const std::filesystem::path& home, const std::filesystem::path& stderr_file,
             const std::string& display = {});
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status once the process has ended within `deadline`; none while it runs.
  std::optional<int> wait(std::chrono::milliseconds deadline);
  // Ends the process with SIGTERM, then SIGKILL if it is still there after a few seconds.
  void end();

  // What the process wrote to standard error so far.
  std::string error_output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path stderr_file_;
};

}  // namespace qv::test
