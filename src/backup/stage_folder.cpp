#include "backup/stage_folder.h"

#include <errno.h>
#include <sys/stat.h>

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

StageFolder::StageFolder(StageFolder&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

StageFolder& StageFolder::operator=(StageFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

StageFolder::~StageFolder() { remove(); }

void StageFolder::remove() {
  if (path_.empty()) return;
  // Nothing to report to: this runs on every way out of an export or import, and the work
  // that failed has its own error. remove_all does not follow links inside the folder.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

Result<StageFolder> make_stage_dir(const std::filesystem::path& folder) {
  const std::string attempt = "Could not create a staging folder in " + quoted(folder);
  for (int tries = 0; tries < kNameAttempts; ++tries) {
    std::filesystem::path candidate =
        folder / (std::string(kStageFolderPrefix) + random_alphanumeric(kRandomCharacters));
    if (::mkdir(candidate.c_str(), 0700) == 0) return StageFolder(std::move(candidate));
    if (errno != EEXIST) return os_failure(attempt, errno);
  }
  return fail(attempt + ": every name tried is taken.");
}

}  // namespace qv
