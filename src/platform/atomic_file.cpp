#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/os_error.h"
#include "platform/random_source.h"
#include "platform/quoted_path.h"
#include "platform/temporary_file.h"

namespace qv {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// A temporary file beside `target` holding `contents`, flushed to disk and closed. Nothing is
// left behind when this fails. Error sentences name the target, which is what the user asked
// for; the temporary name would only confuse.
Result<TemporaryFile> write_temporary_beside(const std::filesystem::path& target,
                                             ByteSpan contents) {
  if (!target.has_filename()) {
    return fail("Could not write " + quoted(target) + ": it does not name a file.");
  }
  // Named from the operating system's generator: nothing outside needs to know the name in
  // advance, and nobody should be able to guess it.
  auto created = TemporaryFile::create(target.parent_path(), target.filename().string() + ".tmp",
                                       system_random());
  if (!created) {
    if (created.error().error_number == EEXIST) {
      return fail("Could not create " + quoted(target) + ": no free name for a temporary file.");
    }
    return os_failure("Could not create " + quoted(target), created.error().error_number);
  }
  TemporaryFile temporary = std::move(*created);
  OsStatus written = temporary.append(contents);
  if (written) written = temporary.sync();
  if (written) written = temporary.close();
  if (!written) {
    return os_failure("Could not write " + quoted(target), written.error().error_number);
  }
  return temporary;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, ByteSpan contents) {
  QV_TRY(TemporaryFile temporary, write_temporary_beside(target, contents));
  if (auto moved = temporary.move_to(target); !moved) {
    return os_failure("Could not write " + quoted(target), moved.error().error_number);
  }
  // The file is in place now; a failure here only means it may not survive a power cut.
  return fsync_directory(folder_of(target));
}

NoReplaceStatus write_new_file_atomically(const std::filesystem::path& target, ByteSpan contents) {
  auto temporary = write_temporary_beside(target, contents);
  if (!temporary) return tl::unexpected(NoReplaceFailure{false, temporary.error()});
  if (auto moved = temporary->move_to_new(target); !moved) {
    const std::string attempt = "Could not create " + quoted(target);
    if (moved.error().target_exists) {
      return tl::unexpected(
          NoReplaceFailure{true, Error{attempt + ": it already exists."}, EEXIST});
    }
    const int error_number = moved.error().error_number;
    return tl::unexpected(
        NoReplaceFailure{false, os_error(attempt, error_number), error_number});
  }
  if (auto flushed = fsync_directory(folder_of(target)); !flushed) {
    return tl::unexpected(NoReplaceFailure{false, flushed.error()});
  }
  return {};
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
  return target.parent_path() /
         temporary_file_name(target.filename().string() + ".tmp", system_random());
}

}  // namespace qv
