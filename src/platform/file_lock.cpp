#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "platform/os_error.h"
#include "platform/quoted_path.h"

namespace qv {

namespace {

LockFailure system_failure(std::string_view attempt, int error_number) {
  return LockFailure{false, os_error(attempt, error_number)};
}

}  // namespace

LockResult FileLock::try_acquire(const std::filesystem::path& path) {
  const std::string name = quoted(path);
  // O_CLOEXEC: a program we start must not inherit the descriptor and keep the lock alive
  // after we have let go of it.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(system_failure("Could not open the lock file " + name, errno));

  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error_number = errno;
    ::close(fd);
    if (error_number == EWOULDBLOCK) {
      return tl::unexpected(
          LockFailure{true, Error{"The file " + name + " is already locked."}});
    }
    return tl::unexpected(system_failure("Could not lock the file " + name, error_number));
  }
  return FileLock(fd, path);
}

FileLock::FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ < 0) return;
  // Closing the only descriptor of the open file drops the flock with it.
  ::close(fd_);
  fd_ = -1;
}

}  // namespace qv
