#include "backup/stage_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/os_error.h"
#include "platform/os_random.h"
#include "platform/quoted_path.h"

namespace qv {

namespace {

constexpr int kNameAttempts = 65'536;
constexpr std::size_t kRandomCharacters = 6;

}  // namespace

StageFolder::StageFolder(StageFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_) {
  other.path_.clear();
  other.lock_fd_ = -1;
}

StageFolder& StageFolder::operator=(StageFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    lock_fd_ = other.lock_fd_;
    other.path_.clear();
    other.lock_fd_ = -1;
  }
  return *this;
}

StageFolder::~StageFolder() { remove(); }

void StageFolder::release() {
  path_.clear();
  unlock();
}

void StageFolder::unlock() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void StageFolder::remove() {
  if (!path_.empty()) {
    // Nothing to report to: this runs on every way out of an export or import, and the work
    // that failed has its own error. remove_all does not follow links inside the folder. The
    // lock goes last, so nobody else starts on the folder while it is being removed.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }
  unlock();
}

Result<StageFolder> make_stage_dir(const std::filesystem::path& folder) {
  const std::string attempt = "Could not create a staging folder in " + quoted(folder);
  for (int tries = 0; tries < kNameAttempts; ++tries) {
    std::filesystem::path candidate =
        folder / (std::string(kStageFolderPrefix) + random_alphanumeric(kRandomCharacters));
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      // Held until the folder is removed or released: the mark of a live owner.
      const int fd = ::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        StageFolder discard(std::move(candidate));
        return os_failure(attempt, error);
      }
      return StageFolder(std::move(candidate), fd);
    }
    if (errno != EEXIST) return os_failure(attempt, errno);
  }
  return fail(attempt + ": every name tried is taken.");
}

}  // namespace qv
