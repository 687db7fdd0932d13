// The key of a full backup's stream, made from the user's passphrase and the file's salt.
//
// The passphrase goes through the same Argon2id derivation as a passphrase-made owner key
// (mail/owner_key.h), and the result through a BLAKE3 derivation of its own, so that the same
// passphrase and salt never give a backup the key of anything else.
//
// Thread-safety: a pure function; it takes 64 MiB of memory and about a quarter of a second.
#pragma once

#include <cstddef>
#include <string_view>

#include "crypto/aead.h"
#include "crypto/secret_buffer.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kBackupStreamKeyLabel =
    "Quorveline portable profile STREAM key v1";
inline constexpr std::size_t kBackupSaltBytes = 16;

using BackupSalt = ByteArray<kBackupSaltBytes>;

// Fails with "Choose a passphrase of 16–256 characters" for a passphrase outside the rule, or
// with the Argon2id computation's own error.
Result<SecretArray<kAeadKeyBytes>> backup_stream_key(std::string_view passphrase,
                                                     const BackupSalt& salt);

}  // namespace qv
