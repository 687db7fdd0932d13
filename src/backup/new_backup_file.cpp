#include "backup/new_backup_file.h"

#include <errno.h>

#include <string>

#include "platform/atomic_file.h"
#include "platform/quoted_path.h"

namespace qv {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

Result<TemporaryFile> create_backup_file_beside(const std::filesystem::path& target,
                                                RandomSource& random) {
  const std::filesystem::path folder = folder_of(target);
  auto created = TemporaryFile::create(folder, ".tmp", random);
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
