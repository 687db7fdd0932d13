/*
 * Checks how profile folders are located, listed, validated and switched, using real files in a
 * temporary data folder. The current choice lives in one file, selected-profile, which holds
 * either the word original, meaning the data folder itself, or the name of a restored folder
 * directly inside it. select_profile writes that file and read_selected_profile turns it back into
 * a path, so the tests arrange folders, make or plant a choice and compare what comes back.
 * Refusals run from tables of cases, with fails_with deciding how strictly an error text is
 * matched.
 */
#include "store/profile_folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A restored name is the prefix and 32 hex digits, 41 characters together. The digits of
// kRestoredB start with 9, so it sorts after the two names whose digits start with 0.
const std::string kRestoredA = "restored-0123456789abcdef0123456789abcdef";
const std::string kRestoredB = "restored-99999999999999999999999999999999";
// Differs from kRestoredA only in the case of its letters, so a test that creates both needs a
// file system that tells the two cases apart.
const std::string kRestoredUpper = "restored-0123456789ABCDEF0123456789ABCDEF";

// Errors of the operating system and of the file layer are recognised by the reason they give;
// this module's own sentences are compared whole.
const std::string kNotFound = "No such file or directory";
const std::string kNotUtf8 = "valid UTF-8";

::testing::AssertionResult fails_with(const Error& error, const std::string& expected) {
  // The expected text itself picks the comparison: these two constants are searched for inside the
  // message, while other texts must equal the whole of it.
  const bool reason_only = expected == kNotFound || expected == kNotUtf8;
  if (reason_only ? error.message.find(expected) != std::string::npos : error.message == expected) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got \"" << error.message << "\"";
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A missing file reads as an empty string, just as an empty file does, so callers compare with a
// text that is not empty.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class ProfileFoldersTest : public ::testing::Test {
 protected:
  // A restored profile as an import leaves it: a folder holding the database file.
  fs::path make_profile(const std::string& name) {
    const fs::path folder = data() / name;
    fs::create_directories(folder);
    // The file may be empty: the folder is accepted as a profile although there is no database
    // content in it.
    write_file(folder / "quorveline.sqlite3", "");
    return folder;
  }

  const fs::path& data() const { return dir_.path(); }

  // Sorted because directory_iterator yields entries in no defined order.
  std::vector<std::string> names_in_data_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data())) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  test::TempDir dir_;
};

TEST_F(ProfileFoldersTest, DefaultDataFolderNeedsAnAbsoluteHome) {
  const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(default_data_folder(none).error().message, "No application data folder");
  // Only HOME is answered, so the expected path is the one built below the home folder when no
  // other variable is set.
  const auto home = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return "/home/ana";
    return std::nullopt;
  };
  EXPECT_EQ(default_data_folder(home).value(), fs::path("/home/ana/.local/share/Quorveline"));
}

TEST_F(ProfileFoldersTest, ReadSelectedProfileTakesTheFileExactlyAsStored) {
  make_profile(kRestoredA);
  make_profile(kRestoredUpper);
  struct Case {
    const char* label;
    std::optional<std::string> content;  // none: no "selected-profile" at all
    std::string expected_folder;         // relative to the data folder; "" is the data folder
    std::string expected_error;          // empty when the read succeeds
  };
  // Starts with 41 characters that are a valid name on their own and goes on with 30 zeros, so a
  // check that looked only at the beginning would accept it.
  const std::string forty_one_then_more = kRestoredA + std::string(30, '0');
  // The bad names each break one rule; the digit case, for instance, ends in g. The text that is
  // not UTF-8 ends in a byte that announces a second one which never comes, and it is reported by
  // its own error rather than as an invalid choice.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "", ""},
      {"original", "original", "", ""},
      {"restored", kRestoredA, kRestoredA, ""},
      {"restored, upper-case digits", kRestoredUpper, kRestoredUpper, ""},
      {"line end after the name", "original\n", "", "Invalid local profile choice"},
      {"blank before the name", " " + kRestoredA, "", "Invalid local profile choice"},
      {"a valid name followed by more", forty_one_then_more, "", "Invalid local profile choice"},
      {"empty file", "", "", "Invalid local profile choice"},
      {"no hex digit", "restored-0123456789abcdef0123456789abcdeg", "",
       "Invalid local profile choice"},
      {"a path instead of a name", "restored-/../../../../../../../../../etc", "",
       "Invalid local profile choice"},
      {"not UTF-8", "origin\xC3", "", kNotUtf8},
      {"valid name, no such folder", "restored-11111111111111111111111111111111", "",
       kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the file of the previous case, which the case without a file depends on. Removing a
    // file that does not exist is no error.
    fs::remove(data() / "selected-profile");
    // An empty string still writes a file, of zero bytes; only nullopt leaves the file out.
    if (c.content) write_file(data() / "selected-profile", *c.content);
    const auto folder = read_selected_profile(data());
    if (c.expected_error.empty()) {
      ASSERT_TRUE(folder.has_value()) << folder.error().message;
      // Joining an empty name would append a separator, and a path with a trailing separator does
      // not compare equal to data(), so the empty case is handled apart.
      EXPECT_EQ(*folder, c.expected_folder.empty() ? data() : data() / c.expected_folder);
    } else {
      ASSERT_FALSE(folder.has_value());
      EXPECT_TRUE(fails_with(folder.error(), c.expected_error));
    }
  }
}

TEST_F(ProfileFoldersTest, FirstStartNeedsNeitherFolderNorDatabase) {
  // Before the first start the data folder itself may not exist yet.
  const fs::path missing = data() / "not-yet";
  // The data folder is accepted without a look at the disk, both by default and by name, and the
  // last check shows that neither call creates it.
  EXPECT_EQ(read_selected_profile(missing).value(), missing);
  EXPECT_EQ(validate_profile_choice(missing, "original").value(), missing);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ProfileFoldersTest, ValidateProfileChoiceRefusesAnythingButARealProfile) {
  const fs::path real = make_profile(kRestoredA);
  struct Case {
    const char* label;
    std::function<void(const fs::path& folder)> arrange;
    std::string expected_error;
  };
  // Something absent gives the system's reason, while something present but of the wrong kind
  // gives this module's sentence. Links are refused even though they lead to a valid profile.
  const std::vector<Case> cases = {
      {"no folder", [](const fs::path&) {}, kNotFound},
      {"folder without database", [](const fs::path& f) { fs::create_directory(f); },
       kNotFound},
      {"database is a folder",
       [](const fs::path& f) { fs::create_directories(f / "quorveline.sqlite3"); },
       "Profile is unavailable"},
      {"database is a link to a real database",
       [&](const fs::path& f) {
         fs::create_directory(f);
         fs::create_symlink(real / "quorveline.sqlite3", f / "quorveline.sqlite3");
       },
       "Profile is unavailable"},
      {"folder is a link to a real profile",
       [&](const fs::path& f) { fs::create_directory_symlink(real, f); },
       "Profile is unavailable"},
      {"folder is a file", [](const fs::path& f) { write_file(f, "x"); }, "Profile is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = data() / kRestoredB;
    // remove_all deletes a link itself and not what it points to, so the real profile outlives the
    // link cases and can still be validated after the loop.
    fs::remove_all(folder);
    c.arrange(folder);
    const auto result = validate_profile_choice(data(), kRestoredB);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(fails_with(result.error(), c.expected_error));
  }
  EXPECT_EQ(validate_profile_choice(data(), kRestoredA).value(), real);
}

TEST_F(ProfileFoldersTest, ListProfilesPutsTheDataFolderFirstThenUsableOnesInOrder) {
  // The data folder is listed even while it holds no database.
  EXPECT_EQ(list_profiles(data()).value(), std::vector<fs::path>{data()});

  // Created in another order than the expected one, so the result cannot pass by following
  // creation order.
  const fs::path b = make_profile(kRestoredB);
  const fs::path upper = make_profile(kRestoredUpper);
  const fs::path a = make_profile(kRestoredA);
  fs::create_directory(data() / "restored-22222222222222222222222222222222");  // no database
  fs::create_directory_symlink(a, data() / "restored-33333333333333333333333333333333");
  make_profile("restored-4444");                                // not a profile name
  make_profile("restored-55555555555555555555555555555555x");  // one character too many
  write_file(data() / "quorveline.sqlite3", "");

  // Byte order: upper-case digits sort before lower-case ones.
  const std::vector<fs::path> expected = {data(), upper, a, b};
  EXPECT_EQ(list_profiles(data()).value(), expected);
  // Listing needs the data folder to exist, unlike reading the choice, which accepts a missing
  // one.
  EXPECT_FALSE(list_profiles(data() / "missing").has_value());
}

TEST_F(ProfileFoldersTest, SelectProfileWritesTheNameAndReadsBack) {
  const fs::path restored = make_profile(kRestoredA);
  // Written another way: a doubled separator and a trailing one name the same folder.
  ASSERT_TRUE(select_profile(data(), fs::path(data().native() + "//" + kRestoredA + "/")));
  EXPECT_EQ(read_file(data() / "selected-profile"), kRestoredA);
  EXPECT_EQ(read_selected_profile(data()).value(), restored);

  ASSERT_TRUE(select_profile(data(), fs::path(data().native() + "/")));
  EXPECT_EQ(read_file(data() / "selected-profile"), "original");
  EXPECT_EQ(read_selected_profile(data()).value(), data());

  // Nothing of the writing is left behind.
  EXPECT_EQ(names_in_data_folder(), (std::vector<std::string>{kRestoredA, "selected-profile"}));
}

TEST_F(ProfileFoldersTest, SelectProfileRefusesFoldersItCannotName) {
  make_profile(kRestoredA);
  test::TempDir elsewhere;
  const fs::path lookalike = elsewhere.path() / kRestoredA;
  fs::create_directories(lookalike);
  write_file(lookalike / "quorveline.sqlite3", "");
  // Has to exist so that the path through nested and back up really leads to the restored profile;
  // that path is refused all the same.
  fs::create_directory(data() / "nested");

  // Stores a valid choice first, so that the loop can see whether a refused call changed it.
  ASSERT_TRUE(select_profile(data(), data() / kRestoredA));
  struct Case {
    fs::path folder;
    std::string expected_error;
  };
  // The location is judged before the name: a folder with a perfect name elsewhere fails on its
  // place, nested sits in the right place but fails on its name, and the last one has a good place
  // and name but no folder behind it.
  const std::vector<Case> cases = {
      {lookalike, "Invalid profile location"},
      {elsewhere.path() / "original", "Invalid profile location"},
      {data() / "nested" / ".." / kRestoredA, "Invalid profile location"},
      {"/", "Invalid profile"},
      {data() / "..", "Invalid profile"},
      {data() / "na\xFFme", "Invalid profile"},
      {data() / "nested", "Invalid local profile choice"},
      {data() / "restored-22222222222222222222222222222222", kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto result = select_profile(data(), c.folder);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(fails_with(result.error(), c.expected_error));
    // A refused switch leaves the choice as it was.
    EXPECT_EQ(read_file(data() / "selected-profile"), kRestoredA);
  }
}

}  // namespace
}  // namespace qv
