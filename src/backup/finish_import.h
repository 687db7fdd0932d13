// The end of every restore: turning a staging folder that holds a restored database (and,
// from a full backup, its attachments) into a new profile folder of the data folder.
//
// A restored database is outside input, however it was sealed: whoever knows the passphrase
// can make one. So before it becomes a profile it must be exactly what this program writes:
// schema version 1, exactly the tables and indexes of a new profile (the drafts table may be
// missing, since backups drop it), and no damage SQLite's quick check can see. Then what
// belonged to the device it came from goes (its port, public address, audio devices, waiting
// join link, issued invitations, queued mailbox copies and drafts), the profile must open as a
// store with an identity, and every server it holds must verify for that identity; a server the
// identity owns with a mailbox also needs its owner key to unlock. Only then is the staging
// folder renamed to "restored-" and 32 random lower-case hexadecimal digits. The restored
// profile is not selected here; the user chooses to switch to it.
//
// Thread-safety: safe from any thread; the work stays inside the staging folder until the
// final rename, which never replaces anything.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "backup/stage_folder.h"
#include "crypto/random.h"
#include "platform/result.h"
#include "store/sqlite.h"

namespace qv {

// Checks and cleans the database in `stage`, then renames the folder into `data_folder` and
// returns the new profile folder. On any failure the staging folder is removed with
// everything in it, and nothing else in the data folder has changed. `random` draws the new
// folder's name.
Result<std::filesystem::path> finish_import(const std::filesystem::path& data_folder,
                                            StageFolder stage, RandomSource& random);

// The first column of the first row of `sql`, as a flag (an integer, non-zero meaning true)
// or as text. A query that takes parameters, returns no row, or has a value of another kind
// there fails.
Result<bool> backup_row_flag(Database& database, std::string_view sql);
Result<std::string> backup_row_text(Database& database, std::string_view sql);

}  // namespace qv
