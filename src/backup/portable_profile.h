// Portable profiles ("QVMOVE01"): a user's identity, keys, servers and text history in one
// sealed record of at most 32 MiB, for moving between this program and the browser client.
//
// The file is the magic, a 16-byte salt, a 24-byte nonce, then the whole plaintext sealed at
// once with XChaCha20-Poly1305 under a key made from the passphrase and the salt, the 48 header
// bytes being its associated data; so one changed byte anywhere, header included, and the file
// does not open. The plaintext is the PortableProfile record (portable_record.h) followed by
// the log rows (portable_log.h). Attachments, layouts and drafts stay on the device.
//
// The export works on a copy of the live database taken in a staging folder inside the
// profile folder, and writes the file under a temporary name beside the target, moved onto the
// target only when it is complete and never over an existing file. The import arrives here
// from import_backup (full_backup.h), which recognises the file by its magic, checks its size,
// and hands over the whole file with a new, empty store in a staging folder; the import fills
// it in through the checks that data from peers passes, and finish_import then checks it again
// and turns it into a profile folder, exactly like a restored full backup.
//
// Thread-safety: safe from any thread; each call works on its own store and files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "backup/backup_key.h"
#include "crypto/aead.h"
#include "platform/clock.h"
#include "crypto/random.h"
#include "crypto/secret_buffer.h"
#include "platform/bytes.h"
#include "platform/result.h"
#include "store/store.h"

namespace qv {

inline constexpr std::string_view kPortableProfileMagic = "QVMOVE01";
inline constexpr std::uint64_t kMaxPortableProfileBytes = 33'554'432;
inline constexpr std::string_view kPortableProfileKeyLabel = "Quorveline portable signed log v1";
// Magic, salt and nonce: the associated data of the sealed plaintext.
inline constexpr std::size_t kPortableHeaderBytes = 8 + kBackupSaltBytes + kAeadNonceBytes;

// Writes the portable profile of the profile in `profile_folder` to the new file `target`.
// Fails with "Choose a new backup filename" when `target` exists, "Missing profile identity",
// the errors of build_portable_profile and seal_portable_profile, or those of the database
// copy and the file system. `random` draws the salt and the nonce.
Status export_portable_profile(const std::filesystem::path& profile_folder,
                               const std::filesystem::path& target, std::string_view passphrase,
                               RandomSource& random, Clock& clock);

// The plaintext of `store`'s portable profile: the record, then the log rows. Every server
// must verify for the device; an owned server with a mailbox needs its owner key ("Missing
// owner key"); member cards that do not verify are left out. Fails with "Profile exceeds the
// 32 MiB portable limit" or "History exceeds the 32 MiB portable limit" when it would not fit.
Result<SecretBuffer> build_portable_profile(Store& store, Clock& clock);

// The file's bytes: the header, then `plaintext` sealed. Fails with "Profile too large" for a
// plaintext over the limit, the passphrase rule's sentence, or "Could not encrypt profile".
Result<Bytes> seal_portable_profile(ByteSpan plaintext, std::string_view passphrase,
                                    RandomSource& random);

// Fills the new, empty `store` from the portable profile `file` (all of its bytes, magic
// included). Fails with "Choose an empty profile" for a store that has an identity, "Select a
// portable .qvbackup file up to 32 MiB" for a file of the wrong size or magic, "Incorrect
// passphrase or damaged backup" when it does not open, "Unknown contact" for a card of the
// device itself, of a server not in the file or of a non-member, "Missing owner key", the
// errors of import_portable_log, or the failing check's own error. What it stored before a
// failure stays: the caller throws the whole staging store away.
Status import_portable_profile(Store& store, ByteSpan file, std::string_view passphrase,
                               Clock& clock);

}  // namespace qv
