#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "platform/os_error.h"
#include "platform/os_random.h"
#include "platform/quoted_path.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace qv {

namespace {

// A handful of tries is plenty: with 62^6 names a collision means a leftover of an earlier run
// or a concurrent writer of the same target, not bad luck twice in a row.
constexpr int kTemporaryNameAttempts = 8;

std::filesystem::path folder_of(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// 0 when every byte is written, the errno value otherwise.
int write_all(int fd, ByteSpan contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    contents = contents.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

// Creates a temporary file beside `target` holding `contents`, flushed to disk and closed.
// Nothing is left behind when this fails. Error sentences name the target, which is what the
// user asked for; the temporary name would only confuse.
Result<std::filesystem::path> write_temporary_beside(const std::filesystem::path& target,
                                                     ByteSpan contents) {
  if (!target.has_filename()) {
    return fail("Could not write " + quoted(target) + ": it does not name a file.");
  }
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
    temporary = temporary_path_for(target);
    do {
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return os_failure("Could not create " + quoted(target), errno);
  }
  if (fd < 0) {
    return fail("Could not create " + quoted(target) + ": no free name for a temporary file.");
  }

  int error_number = write_all(fd, contents);
  if (error_number == 0 && ::fsync(fd) != 0) error_number = errno;
  // close can be the first to report a failed write-back on some file systems.
  if (::close(fd) != 0 && error_number == 0 && errno != EINTR) error_number = errno;
  if (error_number != 0) {
    ::unlink(temporary.c_str());
    return os_failure("Could not write " + quoted(target), error_number);
  }
  return temporary;
}

// The move primitives below return 0 or an errno value; each public function words its own
// sentence from that.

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
    return tl::unexpected(NoReplaceFailure{true, Error{attempt + ": it already exists."}});
  }
  return tl::unexpected(NoReplaceFailure{false, os_error(attempt, error_number)});
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, ByteSpan contents) {
  auto temporary = write_temporary_beside(target, contents);
  if (!temporary) return tl::unexpected(temporary.error());
  if (::rename(temporary->c_str(), target.c_str()) != 0) {
    const int error_number = errno;
    ::unlink(temporary->c_str());
    return os_failure("Could not write " + quoted(target), error_number);
  }
  // The file is in place now; a failure here only means it may not survive a power cut.
  return fsync_directory(folder_of(target));
}

NoReplaceStatus write_new_file_atomically(const std::filesystem::path& target, ByteSpan contents) {
  auto temporary = write_temporary_beside(target, contents);
  if (!temporary) return tl::unexpected(NoReplaceFailure{false, temporary.error()});
  const int error_number = rename_without_replacing(*temporary, target);
  if (error_number != 0) {
    ::unlink(temporary->c_str());
    const std::string attempt = "Could not create " + quoted(target);
    if (error_number == EEXIST) {
      return tl::unexpected(NoReplaceFailure{true, Error{attempt + ": it already exists."}});
    }
    return tl::unexpected(NoReplaceFailure{false, os_error(attempt, error_number)});
  }
  if (auto flushed = fsync_directory(folder_of(target)); !flushed) {
    return tl::unexpected(NoReplaceFailure{false, flushed.error()});
  }
  return {};
}

NoReplaceStatus rename_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  return rename_outcome(rename_without_replacing(from, to), from, to);
}

NoReplaceStatus rename_no_replace_without_kernel_support(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
  return rename_outcome(rename_by_link(from, to), from, to);
}

Status fsync_directory(const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_failure("Could not open the folder " + quoted(folder), errno);
  const int flushed = ::fsync(fd);
  const int error_number = errno;
  ::close(fd);
  // Some file systems cannot flush a folder and answer EINVAL; there is nothing to wait for.
  if (flushed != 0 && error_number != EINVAL) {
    return os_failure("Could not flush the folder " + quoted(folder), error_number);
  }
  return ok();
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
  std::filesystem::path name = target.filename();
  name += ".tmp";
  name += random_alphanumeric(6);
  return target.parent_path() / name;
}

}  // namespace qv
