// The program itself, started the way a user or the desktop starts it: its output, its exit
// code and what it leaves in the data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "crypto/ed25519.h"
#include "model/invite.h"
#include "store/profile_lock.h"
#include "store/store.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string join_link(std::int64_t expires) {
  Bytes32 seed;
  seed.fill(9);
  Invite invite;
  invite.server_id = 42;
  invite.owner = SigningKey::from_seed(seed).public_key();
  invite.addresses = {SocketAddress::v4({127, 0, 0, 1}, 4433)};
  invite.token.fill(0x5A);
  invite.expires = expires;
  return encode_invite(invite);
}

std::string valid_link() { return join_link(system_clock().now_ms() + 3'600'000); }

class LaunchTest : public ::testing::Test {
 protected:
  // Runs the program with `arguments`, in an environment whose home folder is a fresh temporary
  // one, or that has no home at all, so no run can touch the real user's data. The window opens
  // on SDL's offscreen driver and no display is named, so no run shows anything (a fatal
  // error's message box has nowhere to appear and is skipped).
  Outcome run(const std::vector<std::string>& arguments, bool with_home = true) {
    return run_until(arguments, with_home, {});
  }

  // Runs the program like run(), and once `ready` holds (checked every 20 ms for up to 30 s)
  // ends it with SIGTERM, as a desktop session does when it closes.
  Outcome run_until(const std::vector<std::string>& arguments, bool with_home,
                    const std::function<bool()>& ready) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (text.starts_with("HOME=") || text.starts_with("XDG_DATA_HOME=") ||
          text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") ||
          text.starts_with("SDL_VIDEODRIVER=")) {
        continue;
      }
      environment.emplace_back(text);
    }
    environment.push_back("SDL_VIDEODRIVER=offscreen");
    if (with_home) environment.push_back("HOME=" + (dir_.path() / "home").string());

    std::vector<char*> argv{const_cast<char*>(QV_PROGRAM_PATH)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const fs::path out = dir_.path() / "stdout";
    const fs::path err = dir_.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, QV_PROGRAM_PATH, &actions, nullptr, argv.data(),
                                    envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (spawned != 0) {
      ADD_FAILURE() << "could not start " << QV_PROGRAM_PATH;
      return outcome;
    }
    int status = 0;
    if (ready) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      bool exited = false;
      while (!ready()) {
        if (waitpid(child, &status, WNOHANG) == child) {
          exited = true;
          break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "the program did not get ready";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (exited) {
        ADD_FAILURE() << "the program ended before it was ready";
      } else {
        kill(child, SIGTERM);
      }
      if (!exited) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
      }
    } else {
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = read_file(out);
    outcome.err = read_file(err);
    return outcome;
  }

  // Whether a running program holds the profile in `folder` (its window is then open: the
  // profile opens once the window exists).
  static bool profile_held(const fs::path& folder) {
    // The database's write-ahead log appears only once the program holds the lock and has
    // opened the database; probing before that could take the lock from under its start.
    if (!fs::exists(folder / "quorveline.sqlite3-wal")) return false;
    const auto held = profile_held_elsewhere(folder);
    return held.has_value() && *held;
  }

  // Every run names this folder with --data-dir; it does not exist until a run creates it.
  fs::path data() const { return dir_.path() / "data"; }

 private:
  test::TempDir dir_;
};

TEST_F(LaunchTest, InformationalOptionsPrintAndEndWithZero) {
  const std::string usage =
      "quorveline [--data-dir PROFILE_FOLDER] [--mobile] [--size WIDTHxHEIGHT] "
      "[quorveline://join/\xE2\x80\xA6]\n"
      "quorveline --version | --mailbox-url\n";
  ASSERT_EQ(usage.size(), 133u);
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"--help"}, usage},
      {{"-h"}, usage},
      {{"--mobile", "--help", "--no-such-option"}, usage},
      {{"--version"}, "Quorveline 0.1.0\n"},
      {{"--mailbox-url"}, "https://mailbox.quorveline.app/mail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::vector<std::string> arguments{"--data-dir", data().string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(fs::exists(data()));
  }
}

TEST_F(LaunchTest, CommandLineErrorsAreFatalAndTouchNothing) {
  const std::string link = valid_link();
  const std::string too_long = "quorveline://join/" + std::string(1301 - 18, 'A');
  struct Case {
    std::vector<std::string> arguments;  // after "--data-dir DATA"
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--data-dir"}, "Missing profile path"},
      {{"--open-url"}, "Missing invitation"},
      {{"--open-url", link + "\xFF"}, "Invalid link"},
      {{"--open-url", link, "--mobile"}, "Unexpected arguments after a link"},
      {{link, "--mobile"}, "Unexpected arguments after a link"},
      {{link, link}, "Unexpected arguments after a link"},
      {{"--size"}, "Missing size, e.g. 1280x800"},
      {{"--size", "1280X800"}, "Use WIDTHxHEIGHT"},
      {{"--size", "1280"}, "Use WIDTHxHEIGHT"},
      {{"--size", "1280\xFFx800"}, "Use WIDTHxHEIGHT"},
      {{"--size", "x600"}, "Cannot read a number from an empty text"},
      {{"--size", "70000x600"}, "Number too large: at most 65535"},
      {{"--size", "1280x-800"}, "Invalid digit in a number"},
      {{"--size", "+x800"}, "Invalid digit in a number"},
      {{"--bogus"}, "Unknown option. Use --help for launch options."},
      {{"--MOBILE"}, "Unknown option. Use --help for launch options."},
      {{"--mobile\xFF"}, "Unknown option. Use --help for launch options."},
      {{""}, "Unknown option. Use --help for launch options."},
      {{too_long}, "Unknown option. Use --help for launch options."},
      {{"quorveline://JOIN/AAAA"}, "Unknown option. Use --help for launch options."},
      // The reading stops at the first fault, before a later --help.
      {{"--size", "1x1x1", "--help"}, "Invalid digit in a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments).substr(0, 200));
    std::vector<std::string> arguments{"--data-dir", data().string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Quorveline: " + c.error + "\n");
    EXPECT_FALSE(fs::exists(data()));
  }
}

TEST_F(LaunchTest, WithoutAHomeFolderEvenHelpFails) {
  const Outcome outcome = run({"--data-dir", data().string(), "--help"}, /*with_home=*/false);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Quorveline: No application data folder\n");
}

TEST_F(LaunchTest, PlainStartOpensTheSelectedProfileAndFreesItAgain) {
  const Outcome first =
      run_until({"--data-dir", data().string()}, true, [&] { return profile_held(data()); });
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out + first.err, "");
  EXPECT_TRUE(fs::is_regular_file(data() / "quorveline.sqlite3"));

  // The lock went with the program: a store opens here now.
  ASSERT_TRUE(Store::open(data()).has_value());

  // A restored profile that is selected is the one opened; the data folder's own database is
  // left as it is.
  const std::string restored = "restored-00112233445566778899aabbccddeeff";
  {
    auto store = Store::open(data() / restored);
    ASSERT_TRUE(store.has_value()) << store.error().message;
  }
  std::ofstream(data() / "selected-profile", std::ios::binary) << restored;
  fs::remove(data() / "profile.lock");
  fs::remove(data() / restored / "profile.lock");
  const Outcome second = run_until({"--data-dir", data().string()}, true,
                                   [&] { return profile_held(data() / restored); });
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(fs::exists(data() / restored / "profile.lock"));
  EXPECT_FALSE(fs::exists(data() / "profile.lock"));
}

TEST_F(LaunchTest, StartUpErrorsAreFatal) {
  // A home folder that is fine, but a selected profile that is not.
  fs::create_directories(data());
  std::ofstream(data() / "selected-profile", std::ios::binary) << "original\n";
  Outcome outcome = run({"--data-dir", data().string()});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "Quorveline: Invalid local profile choice\n");
  EXPECT_EQ(entries_of(data()), std::vector<std::string>{"selected-profile"});

  // A profile another copy holds cannot be opened a second time.
  fs::remove(data() / "selected-profile");
  auto store = Store::open(data());
  ASSERT_TRUE(store.has_value()) << store.error().message;
  outcome = run({"--data-dir", data().string()});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with("Quorveline: " + std::string(kProfileAlreadyOpen)))
      << outcome.err;
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
}

TEST_F(LaunchTest, JoinLinkGoesToTheCopyThatHoldsTheProfile) {
  auto store = Store::open(data());
  ASSERT_TRUE(store.has_value()) << store.error().message;

  const std::string link = valid_link();
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--mobile", link},
        std::vector<std::string>{"--open-url", link}}) {
    SCOPED_TRACE(arguments.front());
    std::vector<std::string> all{"--data-dir", data().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const Outcome outcome = run(all);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(store->take_review_invitation().value(), link);
  }
}

TEST_F(LaunchTest, JoinLinkWithoutARunningCopyStaysWithThisStart) {
  const std::string link = valid_link();
  const Outcome outcome =
      run_until({"--data-dir", data().string(), link}, true, [&] { return profile_held(data()); });
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out + outcome.err, "");
  auto store = Store::open(data());
  ASSERT_TRUE(store.has_value()) << store.error().message;
  EXPECT_EQ(store->take_review_invitation().value(), std::nullopt);
}

TEST_F(LaunchTest, ExpiredLinkEndsTheStartWhetherOrNotACopyRuns) {
  const std::string expired = join_link(system_clock().now_ms() - 1000);
  const std::string expected = "Quorveline: This invite expired. Ask for a new one\n";
  Outcome outcome = run({"--data-dir", data().string(), expired});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, expected);
  EXPECT_FALSE(fs::exists(data()));

  auto store = Store::open(data());
  ASSERT_TRUE(store.has_value()) << store.error().message;
  outcome = run({"--data-dir", data().string(), "--open-url", expired});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, expected);
  EXPECT_EQ(store->take_review_invitation().value(), std::nullopt);
}

}  // namespace
}  // namespace qv
