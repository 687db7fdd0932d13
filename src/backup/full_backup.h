// Full profile backups: one encrypted file holding a copy of a profile's database and, when
// the user asks for them, the attachment files its messages offer.
//
// The file is the magic "QVPROF01", a 16-byte salt, the 19-byte nonce prefix of the stream
// (block_stream.h), then the stream's framed blocks (backup_section.h): exactly one database
// section, zero or more attachment sections (never two with the same hash), and one final
// block with no plaintext, after which the file ends. The whole file is at most 1 GiB.
//
// Exporting works on a copy of the live database taken in a staging folder inside the profile
// folder, with the drafts dropped (they never leave the device), and writes the file under a
// temporary name beside the target, moved onto the target only when it is complete and never
// over an existing file. Importing restores into a staging folder in the data folder and hands
// it to finish_import (finish_import.h), which makes it a new profile folder. Either way, a
// failure leaves no staging folder, no temporary file and no new profile behind.
//
// Both run on the backup thread while the profile stays in use; neither holds a database or an
// attachment whole in memory. An export copies the database on a thread of its own while the
// key is derived, and seals with two helper threads.
//
// Thread-safety: safe from any thread; each call opens its own connections and files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "backup/backup_io.h"
#include "backup/block_stream.h"
#include "crypto/random.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace qv {

// What an export put into the file.
struct BackupSummary {
  std::size_t attachments_saved = 0;
  // Attachments that messages offer but that are not on this device (never downloaded, or
  // removed by hand): they are left out, and the user is told how many.
  std::size_t attachments_missing = 0;

  friend bool operator==(const BackupSummary&, const BackupSummary&) = default;
};

// Writes a full backup of the profile in `profile_folder` to the new file `target`. Fails with
// "Choose a new backup filename" when `target` exists (before any key is derived), with the
// passphrase rule's sentence, "Backup exceeds 1 GiB. Try excluding attachments.", or the
// errors of the database copy, the file system and the stream. `random` draws the salt and the
// nonce prefix.
Result<BackupSummary> export_backup(const std::filesystem::path& profile_folder,
                                    const std::filesystem::path& target,
                                    std::string_view passphrase, bool include_attachments,
                                    RandomSource& random);

// Restores the full backup or portable profile at `source` into a new profile folder of
// `data_folder` and returns that folder; the profile is not selected. `random` draws the new
// folder's name; `clock` is the now a portable profile's cards and history are checked at.
Result<std::filesystem::path> import_backup(const std::filesystem::path& data_folder,
                                            const std::filesystem::path& source,
                                            std::string_view passphrase, RandomSource& random,
                                            Clock& clock);

// The body of a full backup after its 43-byte header: restores the database section and the
// attachment sections into `stage` ("quorveline.sqlite3" and "files/<hash>"), and requires the
// final block and then the end of the input.
Status read_backup_sections(BackupReader& reader, BackupStream& stream,
                            const std::filesystem::path& stage);

}  // namespace qv
