// An exclusive lock on a file, held for as long as the FileLock object lives. A profile folder
// is guarded by one so that two copies of the program never open the same profile.
//
// The lock is an flock() on the whole file, which belongs to the open file, not to the process:
// a second attempt fails at once even when it comes from this same process. The lock ends when
// the FileLock is destroyed or when the process ends, however it ends.
//
// Thread-safe to acquire from any thread; a single FileLock object is not to be shared.
#pragma once

#include <filesystem>

#include <tl/expected.hpp>

#include "platform/result.h"

namespace qv {

struct LockFailure {
  // True when the file is locked already, by another process or through another FileLock of
  // ours; false for every other failure (no such folder, no permission, ...).
  bool held_elsewhere = false;
  Error error;
};

class FileLock;
using LockResult = tl::expected<FileLock, LockFailure>;

class FileLock {
 public:
  // Opens `path`, creating it readable and writable by this user only if it does not exist, and
  // locks it without waiting. The file is left in place on release: deleting a lock file races
  // with a process that has just opened it and would then lock a file nobody else can see.
  static LockResult try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(int fd, std::filesystem::path path);
  void release();

  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace qv
