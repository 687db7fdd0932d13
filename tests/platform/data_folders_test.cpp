/*
 * Checks how the user data folder is derived from XDG_DATA_HOME and HOME. A table feeds
 * user_data_folder a lookup over a made-up environment, so those cases do not depend on the
 * machine. A last test calls it without a lookup and changes the real process environment instead.
 */
#include "platform/data_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace qv {
namespace {

struct FolderCase {
  const char* what;
  // A name left out is unset, which is a different case from one mapped to an empty string.
  std::map<std::string, std::string> environment;
  const char* expected;  // nullptr: no folder can be found
};

// A variable counts if it holds an absolute path. With XDG_DATA_HOME set to "data", the search
// moves on to HOME and gives /home/ann/.local/share/Quorveline.
TEST(DataFolderTest, FollowsXdgDataHomeThenHome) {
  const FolderCase cases[] = {
      {"XDG_DATA_HOME wins", {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/ann"}},
       "/data/Quorveline"},
      {"XDG_DATA_HOME alone is enough", {{"XDG_DATA_HOME", "/data"}}, "/data/Quorveline"},
      {"HOME when XDG_DATA_HOME is unset", {{"HOME", "/home/ann"}},
       "/home/ann/.local/share/Quorveline"},
      {"HOME when XDG_DATA_HOME is empty", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/ann"}},
       "/home/ann/.local/share/Quorveline"},
      {"HOME when XDG_DATA_HOME is relative",
       {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/ann"}}, "/home/ann/.local/share/Quorveline"},
      {"trailing separator", {{"XDG_DATA_HOME", "/data/"}}, "/data/Quorveline"},
      {"nothing set", {}, nullptr},
      {"HOME empty", {{"HOME", ""}}, nullptr},
      {"HOME relative", {{"XDG_DATA_HOME", "x"}, {"HOME", "ann"}}, nullptr},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto lookup = [&c](const char* name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    auto folder = user_data_folder(lookup);
    if (c.expected == nullptr) {
      ASSERT_FALSE(folder);
      // Finding the text at position 0 makes this a check of how the message begins, so the rest
      // may vary.
      EXPECT_EQ(folder.error().message.rfind("Could not find the user data folder", 0), 0u)
          << folder.error().message;
    } else {
      ASSERT_TRUE(folder) << folder.error().message;
      EXPECT_EQ(*folder, std::filesystem::path(c.expected));
    }
  }
}

TEST(DataFolderTest, DefaultReadsTheProcessEnvironment) {
  // ctest runs every test in a process of its own, so changing the environment stays here.
  ASSERT_EQ(setenv("XDG_DATA_HOME", "/srv/xdg-data", 1), 0);
  auto folder = user_data_folder();
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, std::filesystem::path("/srv/xdg-data/Quorveline"));

  // XDG_DATA_HOME has to go first, since it would win over HOME.
  ASSERT_EQ(unsetenv("XDG_DATA_HOME"), 0);
  ASSERT_EQ(setenv("HOME", "/home/bo", 1), 0);
  folder = user_data_folder();
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, std::filesystem::path("/home/bo/.local/share/Quorveline"));
}

}  // namespace
}  // namespace qv
