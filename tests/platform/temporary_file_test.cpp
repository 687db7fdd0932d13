/*
 * Exercises the life of a temporary file: creation under a random name, appending, reading back,
 * and then either a move to its final name or deletion when the object goes away. Each test works
 * in its own temporary folder and lists or reads that folder to see what was left behind. Random
 * sources are chosen by the test, which makes names predictable and lets it force a collision.
 * Failures are checked both as system error numbers and as the sentences they carry.
 */
#include "platform/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/seeded_random.h"
#include "file_test_support.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Hands out zero bytes only, so every name it draws is the same one.
class StuckRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override { std::fill(out.begin(), out.end(), 0); }
};

using test::names_in;
using test::put_file;
using test::read_file;

class TemporaryFileTest : public ::testing::Test {
 protected:
  // Reports a failed creation without stopping the test, since a fatal assertion cannot be used in
  // a function that returns a value. The caller then gets a default-constructed object.
  TemporaryFile create(std::string_view prefix = ".tmp") {
    auto file = TemporaryFile::create(dir_.path(), prefix, random_);
    EXPECT_TRUE(file) << file.error().error.message;
    return file ? std::move(*file) : TemporaryFile();
  }

  test::TempDir dir_;
  // The seed is fixed so that a second source built from the same bytes repeats the same draws.
  SeededRandom random_{Bytes32{4, 2}};
};

TEST_F(TemporaryFileTest, IsAPrivateNewFileNamedByThePrefixAndTheRandomSource) {
  const std::regex shape(R"(\.tmp[A-Za-z0-9]{6})");
  TemporaryFile file = create();
  EXPECT_EQ(file.path().parent_path(), dir_.path());
  EXPECT_TRUE(std::regex_match(file.path().filename().string(), shape)) << file.path();
  struct stat status;
  ASSERT_EQ(::lstat(file.path().c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_size, 0);

  // The name comes from the source handed in, so a test can know it in advance.
  SeededRandom again(Bytes32{4, 2});
  // This matches because create() made the first draw from random_ and that name was free; an
  // earlier draw in this test would shift the sequence.
  EXPECT_EQ(file.path(), dir_.path() / temporary_file_name(".tmp", again));
}

TEST_F(TemporaryFileTest, NeverOpensAnExistingNameAndGivesUpAfterTheLastAttempt) {
  StuckRandom stuck;
  // The stuck source gives the same bytes on each call, so create() below draws exactly this name
  // again on each attempt.
  const fs::path taken = dir_.path() / temporary_file_name("x.tmp", stuck);
  put_file(taken, "someone else's");
  const fs::path link = dir_.path() / temporary_file_name("y.tmp", stuck);
  // The link points at nothing. Opening it without insisting on a new file would follow it and
  // create "elsewhere", which the check at the end looks for.
  ASSERT_EQ(::symlink((dir_.path() / "elsewhere").c_str(), link.c_str()), 0);

  for (const char* prefix : {"x.tmp", "y.tmp"}) {
    SCOPED_TRACE(prefix);
    auto file = TemporaryFile::create(dir_.path(), prefix, stuck);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().error_number, EEXIST);
    EXPECT_EQ(file.error().error.message,
              "Could not create a file in \"" + dir_.path().string() + "\": File exists.");
  }
  EXPECT_EQ(read_file(taken), "someone else's");
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));

  // A missing folder is reported as ENOENT, not as a name collision.
  auto missing = TemporaryFile::create(dir_.path() / "missing", ".tmp", random_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error_number, ENOENT);
}

TEST_F(TemporaryFileTest, ReadsBackWhatWasAppendedInOrder) {
  TemporaryFile file = create();
  std::string written;
  // Appends that do not line up with the 64 KiB read-back chunks.
  for (std::size_t size : {0u, 1u, 70'000u, 65'536u, 3u}) {
    // The letter depends on the length so far, so the pieces differ: 70,000 of b, 65,536 of j,
    // then three of z. A lost or swapped piece would show in the comparison.
    const std::string appended(size, static_cast<char>('a' + written.size() % 26));
    ASSERT_TRUE(file.append(as_bytes(appended)));
    written += appended;
  }
  ASSERT_TRUE(file.sync());
  std::string read;
  std::size_t chunks = 0;
  ASSERT_TRUE(file.read_back([&](ByteSpan bytes) {
    EXPECT_LE(bytes.size(), 64u * 1024);
    read.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ++chunks;
  }));
  EXPECT_EQ(read, written);
  // The total is 135,540 bytes, more than two chunks of 65,536, so at least three calls are
  // needed.
  EXPECT_GT(chunks, 2u);
}

TEST_F(TemporaryFileTest, IsDeletedUnlessMovedIntoPlace) {
  put_file(dir_.path() / "target", "old");
  {
    TemporaryFile dropped = create();
    ASSERT_TRUE(dropped.append(as_bytes("dropped")));
    TemporaryFile refused = create();
    ASSERT_TRUE(refused.append(as_bytes("refused")));
    // Copied before the move, so the path can be compared after the failure.
    const fs::path refused_path = refused.path();
    auto moved = refused.move_to_new(dir_.path() / "target");
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().target_exists);
    EXPECT_EQ(moved.error().error_number, EEXIST);
    EXPECT_EQ(refused.path(), refused_path);  // still ours, so still deleted below

    TemporaryFile handed = create();
    // The caller now owns the descriptor and must close it, while the object still deletes the
    // file at the end of the scope.
    const int fd = handed.take_descriptor();
    ASSERT_EQ(::write(fd, "handed", 6), 6);
    ASSERT_EQ(::close(fd), 0);
  }
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"target"});
  EXPECT_EQ(read_file(dir_.path() / "target"), "old");

  {
    TemporaryFile fresh = create();
    ASSERT_TRUE(fresh.append(as_bytes("fresh")));
    ASSERT_TRUE(fresh.close());
    ASSERT_TRUE(fresh.move_to_new(dir_.path() / "new"));
    // An empty path shows that the object has let go of the file, so its destructor must leave
    // "new" alone.
    EXPECT_TRUE(fresh.path().empty());

    TemporaryFile replacing = create();
    ASSERT_TRUE(replacing.append(as_bytes("new")));
    // Unlike move_to_new, move_to replaces an existing target. This file is also moved without
    // being closed first.
    ASSERT_TRUE(replacing.move_to(dir_.path() / "target"));
  }
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"new", "target"}));
  EXPECT_EQ(read_file(dir_.path() / "new"), "fresh");
  EXPECT_EQ(read_file(dir_.path() / "target"), "new");
}

TEST_F(TemporaryFileTest, AMoveOntoAFolderFailsAndKeepsTheFile) {
  fs::create_directory(dir_.path() / "folder");
  put_file(dir_.path() / "folder" / "inside", "x");
  TemporaryFile file = create();
  const fs::path path = file.path();
  auto moved = file.move_to(dir_.path() / "folder");
  ASSERT_FALSE(moved);
  // Searching backwards from position 0 tests only for a prefix, which leaves the system's own
  // reason open.
  EXPECT_EQ(moved.error().error.message.rfind("Could not move \"" + path.string() + "\": ", 0), 0u)
      << moved.error().error.message;
  EXPECT_TRUE(fs::exists(path));
  // The failure passes on as the program's Error unchanged, sentence and kind, also through
  // QV_CHECK in a function that returns a plain Status.
  const Status passed_on = [&]() -> Status {
    // The first failure kept the file and its path, so the same move can be tried again and gives
    // the same sentence.
    QV_CHECK(file.move_to(dir_.path() / "folder"));
    return ok();
  }();
  ASSERT_FALSE(passed_on);
  EXPECT_EQ(passed_on.error().message, moved.error().error.message);
  EXPECT_EQ(passed_on.error().code, ErrorCode::Local);
}

}  // namespace
}  // namespace qv
