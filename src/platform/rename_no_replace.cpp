#include "platform/rename_no_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "platform/os_error.h"
#include "platform/quoted_path.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace qv {

namespace {

// The move primitives below return 0 or an errno value; rename_outcome words the sentence.

int rename_with_kernel_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
#ifdef SYS_renameat2
  // Called directly rather than through glibc's wrapper, which older C libraries lack.
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  return errno;
#else
  (void)from;
  (void)to;
  return ENOSYS;
#endif
}

int rename_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat status;
  if (::lstat(from.c_str(), &status) != 0) return errno;
  if (!S_ISDIR(status.st_mode)) {
    // link() refuses an existing target atomically, which is exactly the guarantee we need.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return 0;
      // Take the new name away again, so that a failure leaves things as they were.
      const int error_number = errno;
      ::unlink(to.c_str());
      return error_number;
    }
    const int error_number = errno;
    // EPERM or EOPNOTSUPP mean a file system without hard links (FAT and the like); the
    // check below is the best left to us there.
    if (error_number != EPERM && error_number != EOPNOTSUPP) return error_number;
  }
  // Folders cannot be hard-linked. Checking first leaves a window for a folder created at
  // `to` meanwhile, but rename() at least refuses one that has anything in it.
  if (::lstat(to.c_str(), &status) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  if (::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int error_number = rename_with_kernel_no_replace(from, to);
  // EINVAL: the file system does not take the flag. ENOSYS: the kernel predates it.
  if (error_number == EINVAL || error_number == ENOSYS) return rename_by_link(from, to);
  return error_number;
}

NoReplaceStatus rename_outcome(int error_number, const std::filesystem::path& from,
                               const std::filesystem::path& to) {
  if (error_number == 0) return {};
  const std::string attempt = "Could not move " + quoted(from) + " to " + quoted(to);
  if (error_number == EEXIST) {
    return tl::unexpected(
        NoReplaceFailure{true, Error{attempt + ": it already exists."}, error_number});
  }
  return tl::unexpected(NoReplaceFailure{false, os_error(attempt, error_number), error_number});
}

}  // namespace

NoReplaceStatus rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  return rename_outcome(rename_without_replacing(from, to), from, to);
}

NoReplaceStatus rename_no_replace_without_kernel_support(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
  return rename_outcome(rename_by_link(from, to), from, to);
}

}  // namespace qv
