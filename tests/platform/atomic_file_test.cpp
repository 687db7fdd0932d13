/*
 * Checks that file writes and no-replace renames either happen completely or leave the folder as
 * it was. The write tests compare the target's contents and the folder's list of names, which is
 * how a leftover temporary file would show. Failures are set up from a table, with a snapshot of
 * the target taken before and after. The rename tests run twice, once for each implementation, and
 * expect the same result from both. Each test works in a temporary folder of its own.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "file_test_support.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::names_in;
using test::put_file;
using test::read_file;

// The three writes go to one target: a creation, a replacement by 3,145,745 bytes, and a
// replacement by nothing. The last one shows that no old bytes survive when the file shrinks.
TEST(AtomicFileTest, WriteCreatesThenReplacesAndLeavesOnlyTheTarget) {
  test::TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  const std::string large(3 * 1024 * 1024 + 17, 'x');
  for (const std::string& contents : {std::string("first"), large, std::string()}) {
    ASSERT_TRUE(write_file_atomically(target, as_bytes(contents)));
    EXPECT_EQ(read_file(target), contents);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
  }
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(AtomicFileTest, WriteNewFileCreatesAnAbsentTarget) {
  test::TempDir dir;
  const fs::path target = dir.path() / "invite.bin";
  // The error here wraps the ordinary one and adds a target_exists flag, hence the double error()
  // and error in the message.
  auto written = write_new_file_atomically(target, as_bytes("hello"));
  ASSERT_TRUE(written) << written.error().error.message;
  EXPECT_EQ(read_file(target), "hello");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"invite.bin"});
}

// What a reader would find at `path`, to compare before and after a failed write.
std::string snapshot(const fs::path& path) {
  // For a folder just the names are described, not what the files in it hold. They come from a
  // sorted set, so an unchanged folder gives the same text both times.
  if (fs::is_regular_file(path)) return "file holding " + read_file(path);
  if (!fs::is_directory(path)) return "nothing";
  std::string description = "folder holding";
  for (const std::string& name : names_in(path)) description += " " + name;
  return description;
}

// Every case but the first fails after the temporary file exists, so a missing clean-up shows
// as an extra name in the folder.
TEST(AtomicFileTest, FailuresLeaveTheTargetAsItWasAndNoTemporaryFileBehind) {
  // The target is relative to the case's temporary folder. expect_target_exists is read for
  // no-replace cases alone, because the plain write reports no such flag.
  struct FailureCase {
    const char* what;
    const char* target;
    std::function<void(const fs::path& target)> prepare;
    bool no_replace;
    bool expect_target_exists;
  };
  const FailureCase cases[] = {
      {"folder of the target is missing", "missing/data.bin", [](const fs::path&) {}, false,
       false},
      {"target is a folder with something in it", "data.bin",
       [](const fs::path& t) {
         fs::create_directory(t);
         put_file(t / "inside", "old");
       },
       false, false},
      {"no-replace onto an existing file", "data.bin",
       [](const fs::path& t) { put_file(t, "old"); }, true, true},
      {"no-replace onto an empty folder", "data.bin",
       [](const fs::path& t) { fs::create_directory(t); }, true, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path target = dir.path() / c.target;
    c.prepare(target);
    // Taken after prepare, so that the files it makes count as part of the state to be preserved.
    const std::set<std::string> names_before = names_in(dir.path());
    const std::string target_before = snapshot(target);

    if (c.no_replace) {
      auto written = write_new_file_atomically(target, as_bytes("new"));
      ASSERT_FALSE(written);
      // The flag lets a caller tell a name already taken from other failures, and it must be set
      // for an empty folder as well as for a file.
      EXPECT_EQ(written.error().target_exists, c.expect_target_exists)
          << written.error().error.message;
    } else {
      auto written = write_file_atomically(target, as_bytes("new"));
      ASSERT_FALSE(written);
      // The message has to name the file that could not be written, and each target in the table
      // ends in data.bin.
      EXPECT_NE(written.error().message.find("data.bin"), std::string::npos)
          << written.error().message;
    }
    EXPECT_EQ(names_in(dir.path()), names_before);
    EXPECT_EQ(snapshot(target), target_before);
  }
}

TEST(AtomicFileTest, TemporaryPathIsBesideTheTargetWithSixRandomCharacters) {
  // Lying in the same folder keeps the temporary file on the target's file system, which a rename
  // needs in order to be atomic.
  const std::regex shape(R"(settings\.json\.tmp[A-Za-z0-9]{6})");
  // The bare name has an empty parent path, and its temporary path must have one too.
  for (const fs::path& target : {fs::path("/data/Quorveline/settings.json"),
                                fs::path("settings.json")}) {
    SCOPED_TRACE(target.string());
    const fs::path first = temporary_path_for(target);
    const fs::path second = temporary_path_for(target);
    EXPECT_EQ(first.parent_path(), target.parent_path());
    EXPECT_TRUE(std::regex_match(first.filename().string(), shape)) << first;
    // Six characters out of 62 give about 57 billion names, so two equal ones in a row are not a
    // realistic cause of failure.
    EXPECT_NE(first, second);
  }
}

// An existing regular file must be refused just like a missing path.
TEST(AtomicFileTest, FsyncDirectoryAcceptsFoldersOnly) {
  test::TempDir dir;
  EXPECT_TRUE(fsync_directory(dir.path()));
  put_file(dir.path() / "file", "x");
  EXPECT_FALSE(fsync_directory(dir.path() / "file"));
  EXPECT_FALSE(fsync_directory(dir.path() / "missing"));
}

// The kernel's no-replace rename and the fallback for file systems without it must agree.
struct RenameImplementation {
  const char* name;
  NoReplaceStatus (*rename)(const fs::path& from, const fs::path& to);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it, failures would show the parameter as raw bytes.
void PrintTo(const RenameImplementation& implementation, std::ostream* out) {
  *out << implementation.name;
}

class AtomicFileRenameTest : public ::testing::TestWithParam<RenameImplementation> {
 protected:
  NoReplaceStatus Rename(const fs::path& from, const fs::path& to) {
    return GetParam().rename(from, to);
  }
  // Must be declared before the two paths, whose initializers use it, since members are
  // initialized in order of declaration.
  test::TempDir dir_;
  fs::path from_ = dir_.path() / "from";
  fs::path to_ = dir_.path() / "to";
};

// The target name is free in both halves. The folder is moved with a file inside to show that its
// contents go along.
TEST_P(AtomicFileRenameTest, MovesFilesAndFoldersToAFreeName) {
  put_file(from_, "moved");
  ASSERT_TRUE(Rename(from_, to_));
  EXPECT_EQ(read_file(to_), "moved");
  EXPECT_FALSE(fs::exists(from_));

  const fs::path folder = dir_.path() / "staging";
  fs::create_directory(folder);
  put_file(folder / "inside", "x");
  ASSERT_TRUE(Rename(folder, dir_.path() / "profile"));
  EXPECT_EQ(read_file(dir_.path() / "profile" / "inside"), "x");
  EXPECT_FALSE(fs::exists(folder));
}

TEST_P(AtomicFileRenameTest, RefusesEveryExistingTarget) {
  struct ExistingCase {
    const char* what;
    bool from_is_folder;
    bool to_is_folder;
  };
  const ExistingCase cases[] = {
      {"file onto file", false, false},
      {"file onto empty folder", false, true},
      {"folder onto empty folder", true, true},  // plain rename would replace this one
      {"folder onto file", true, false},
  };
  for (const ExistingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one folder, so what the last one left is cleared first. remove_all accepts a
    // path that does not exist, as in the first round.
    fs::remove_all(from_);
    fs::remove_all(to_);
    if (c.from_is_folder) {
      fs::create_directory(from_);
      put_file(from_ / "marker", "from");
    } else {
      put_file(from_, "from");
    }
    if (c.to_is_folder) {
      fs::create_directory(to_);
    } else {
      put_file(to_, "to");
    }

    auto moved = Rename(from_, to_);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().target_exists) << moved.error().error.message;
    EXPECT_TRUE(c.from_is_folder ? fs::exists(from_ / "marker") : read_file(from_) == "from");
    // An empty target folder must still be empty: had the source replaced it, the marker would be
    // found inside.
    EXPECT_TRUE(c.to_is_folder ? fs::is_empty(to_) : read_file(to_) == "to");
  }
}

// With nothing to move and a free target, the flag must stay false, or a caller would take the
// failure for a name clash.
TEST_P(AtomicFileRenameTest, MissingSourceIsAnOrdinaryError) {
  auto moved = Rename(from_, to_);
  ASSERT_FALSE(moved);
  EXPECT_FALSE(moved.error().target_exists);
  EXPECT_FALSE(fs::exists(to_));
}

INSTANTIATE_TEST_SUITE_P(
    Implementations, AtomicFileRenameTest,
    ::testing::Values(RenameImplementation{"Kernel", &rename_no_replace},
                      RenameImplementation{"WithoutKernelSupport",
                                           &rename_no_replace_without_kernel_support}),
    [](const ::testing::TestParamInfo<RenameImplementation>& implementation) {
      // GoogleTest allows letters, digits and underscores in these suffixes, so the names in the
      // list above must not contain spaces.
      return std::string(implementation.param.name);
    });

}  // namespace
}  // namespace qv
