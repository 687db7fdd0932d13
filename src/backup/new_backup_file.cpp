#include "backup/new_backup_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/quoted_path.h"

namespace qv {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

bool is_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Removes the regular files in `folder` named `prefix` and six letters or digits. Best effort:
// one that stays is tried again by the next export to the same name.
void remove_leftovers(const std::filesystem::path& folder, const std::string& prefix) {
  std::error_code error;
  std::vector<std::filesystem::path> found;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                    is_alphanumeric)) {
      found.push_back(it->path());
    }
  }
  for (const std::filesystem::path& path : found) {
    struct stat status{};
    // lstat: a link of that name is left, and nothing it points at is touched.
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(path.c_str());
  }
}

}  // namespace

Result<TemporaryFile> create_backup_file_beside(const std::filesystem::path& target,
                                                RandomSource& random) {
  const std::filesystem::path folder = folder_of(target);
  const std::string prefix = target.filename().string() + ".tmp";
  remove_leftovers(folder, prefix);
  auto created = TemporaryFile::create(folder, prefix, random);
  if (!created && created.error().error_number == EEXIST) {
    return fail("Could not create a file in " + quoted(folder) + ": every name tried is taken.");
  }
  if (!created) return tl::unexpected(Error(std::move(created.error())));
  return std::move(*created);
}

Status move_backup_into_place(TemporaryFile& file, const std::filesystem::path& target) {
  if (auto moved = file.move_to_new(target); !moved) {
    if (moved.error().target_exists) return fail(std::string(kBackupTargetExists));
    return tl::unexpected(moved.error().error);
  }
  // The file is complete under its name; a folder that cannot be flushed only risks the name
  // in a power cut, and reporting a failure for a file that exists would mislead.
  (void)fsync_directory(folder_of(target));
  return ok();
}

}  // namespace qv
