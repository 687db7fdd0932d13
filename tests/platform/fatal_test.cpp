/*
 * Checks the text a fatal error leaves on standard error and the exit code that follows. Reporting
 * is tested inside this process by redirecting descriptor 2, and exiting in a child process.
 */
#include "platform/fatal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace qv {
namespace {

// Runs `action` with standard error sent to a file and returns what reached it.
template <class Action>
std::string capture_stderr(const test::TempDir& dir, Action action) {
  const auto path = dir.path() / "stderr";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Keeps a second descriptor to the real standard error, so that it can be put back after the
  // action.
  const int saved = dup(STDERR_FILENO);
  if (file < 0 || saved < 0 || dup2(file, STDERR_FILENO) < 0) return "<could not redirect>";
  action();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(FatalTest, ReportWritesExactlyOnePrefixedLine) {
  const std::string long_text(100000, 'z');
  // Empty, multi-line and 100,000-character texts must all come through unchanged.
  for (const std::string& text : {std::string("Could not open the profile."), std::string(),
                                  std::string("two\nlines"), long_text}) {
    SCOPED_TRACE(text.substr(0, 30));
    test::TempDir dir;
    EXPECT_EQ(capture_stderr(dir, [&] { report_fatal(text); }), "Quorveline: " + text + "\n");
  }
}

// EXPECT_EXIT runs the call in a child process, so the exit does not end the test program.
TEST(FatalTest, FatalExitReportsAndEndsWithCodeOne) {
  EXPECT_EXIT(fatal_exit("The profile is damaged."), ::testing::ExitedWithCode(1),
              "^Quorveline: The profile is damaged\\.\n$");
}

}  // namespace
}  // namespace qv
