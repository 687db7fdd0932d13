#include "store/profile_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/quoted_path.h"

namespace qv {

Result<FileLock> lock_profile(const std::filesystem::path& profile_folder) {
  LockResult lock = FileLock::try_acquire(profile_folder / kProfileLockFileName);
  if (lock) return std::move(*lock);
  if (lock.error().held_elsewhere) return fail(std::string(kProfileAlreadyOpen));
  return tl::unexpected(std::move(lock.error().error));
}

Result<bool> profile_held_elsewhere(const std::filesystem::path& profile_folder) {
  // FileLock creates a missing file, which a probe must not do: a folder nobody ever opened
  // stays untouched. So this asks the system directly, with the same flock().
  const std::filesystem::path path = profile_folder / kProfileLockFileName;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return os_failure("Could not open the lock file " + quoted(path), errno);
  }

  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  const int error_number = errno;
  // Closing the only descriptor also ends a lock we were granted.
  ::close(fd);
  if (locked == 0) return false;
  if (error_number == EWOULDBLOCK) return true;
  return os_failure("Could not lock the file " + quoted(path), error_number);
}

}  // namespace qv
