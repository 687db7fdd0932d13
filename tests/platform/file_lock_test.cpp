/*
 * Checks that a file lock excludes a second holder, both within one process and between two. The
 * tests take a lock, probe the same path with ExpectHeld or ExpectFree, and release the lock by
 * destroying it, assigning over it or ending its process.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "support/temp_dir.h"

namespace qv {
namespace {

class FileLockTest : public ::testing::Test {
 protected:
  // Asserts that the lock cannot be taken and that the failure says so, rather than looking
  // like an ordinary I/O error.
  void ExpectHeld(const std::filesystem::path& path) {
    auto second = FileLock::try_acquire(path);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().held_elsewhere) << second.error().error.message;
  }

  // The lock taken here is released on return, so the probe leaves the path free.
  void ExpectFree(const std::filesystem::path& path) {
    auto lock = FileLock::try_acquire(path);
    EXPECT_TRUE(lock) << lock.error().error.message;
  }

  test::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "profile.lock";
};

TEST_F(FileLockTest, SecondLockInSameProcessFailsUntilTheFirstIsReleased) {
  // The optional lets the test destroy the lock at a chosen moment with reset().
  std::optional<LockResult> first = FileLock::try_acquire(path_);
  ASSERT_TRUE(*first) << first->error().error.message;
  ExpectHeld(path_);
  ExpectHeld(path_);  // a failed attempt must not disturb the holder
  first.reset();
  ExpectFree(path_);
}

TEST_F(FileLockTest, MovingKeepsTheLockAndMoveAssignmentReleasesTheOldOne) {
  std::optional<FileLock> holder;
  {
    auto acquired = FileLock::try_acquire(path_);
    ASSERT_TRUE(acquired);
    holder.emplace(std::move(*acquired));
  }  // the moved-from lock is destroyed here and must not release anything
  ExpectHeld(path_);
  EXPECT_EQ(holder->path(), path_);

  const auto other_path = dir_.path() / "other.lock";
  auto other = FileLock::try_acquire(other_path);
  ASSERT_TRUE(other);
  *holder = std::move(*other);
  // Assigning over the holder gives up its first lock and takes over the second, so the two paths
  // swap roles.
  ExpectFree(path_);
  ExpectHeld(other_path);
}

TEST_F(FileLockTest, LockHeldByAChildProcessIsSeenByTheParent) {
  // One pipe carries the child's report and the other the parent's permission to end, so the child
  // surely holds the lock while the parent probes it.
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = FileLock::try_acquire(path_);
    const char report = lock ? 'L' : 'F';
    // The child leaves through _exit, which skips destructors, so it does not delete the temporary
    // folder that the parent still uses.
    if (write(to_parent[1], &report, 1) != 1) _exit(2);
    char go;
    if (read(to_child[0], &go, 1) != 1) _exit(3);
    _exit(0);  // the lock goes with the process
  }
  char report = 0;
  ASSERT_EQ(read(to_parent[0], &report, 1), 1);
  ASSERT_EQ(report, 'L') << "the child could not take the lock";
  ExpectHeld(path_);

  const char go = 'G';
  ASSERT_EQ(write(to_child[1], &go, 1), 1);
  int status = 0;
  // Waiting for the child's end comes before the last probe, because its lock lasts as long as the
  // process.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
  ExpectFree(path_);
}

TEST_F(FileLockTest, CreatesTheFileForItsOwnerOnly) {
  auto lock = FileLock::try_acquire(path_);
  ASSERT_TRUE(lock);
  struct stat status;
  ASSERT_EQ(stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(FileLockTest, OtherFailuresAreNotReportedAsHeld) {
  // The parent folder does not exist, so the lock file cannot be created, and this must not look
  // like a lock held by someone else.
  auto lock = FileLock::try_acquire(dir_.path() / "missing" / "profile.lock");
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().held_elsewhere);
  EXPECT_NE(lock.error().error.message.find("No such file or directory"), std::string::npos)
      << lock.error().error.message;
}

}  // namespace
}  // namespace qv
