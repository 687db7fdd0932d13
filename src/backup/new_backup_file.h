// The file an export writes: a temporary file beside the chosen name (that name, ".tmp" and
// six random letters or digits, platform/temporary_file.h), moved onto that name only once it
// is complete and never over anything that is there by then. A failed export leaves nothing
// behind, and a name that someone else takes meanwhile keeps what they put there. A killed
// export cannot clean up after itself: the next export to the same name removes what such a
// run left beside it (the one file that could still be at work there is another export to the
// same name, which could not both succeed anyway).
//
// Thread-safety: none; each file belongs to the one export that made it.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/random_source.h"
#include "platform/result.h"
#include "platform/temporary_file.h"

namespace qv {

inline constexpr std::string_view kBackupTargetExists = "Choose a new backup filename";

// A new temporary file in `target`'s folder, its name drawn from `random`, after removing the
// regular files of that shape for `target` that an earlier export left. Fails with "Could not
// create a file in \"folder\"" and the system's reason, or with "...: every name tried is
// taken."
Result<TemporaryFile> create_backup_file_beside(const std::filesystem::path& target,
                                                RandomSource& random);

// Moves the complete, closed `file` onto `target`. Fails with kBackupTargetExists when
// something is there, or with the move's own error; the file is then still `file`'s to delete.
Status move_backup_into_place(TemporaryFile& file, const std::filesystem::path& target);

}  // namespace qv
