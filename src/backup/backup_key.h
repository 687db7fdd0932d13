// The key of a backup's stream, made from the user's passphrase and the file's salt.
//
// The passphrase goes through the same Argon2id derivation as a passphrase-made owner key
// (mail/owner_key.h), and the result through a BLAKE3 derivation under a label of each kind of
// file, so that the same passphrase and salt never give a file the key of anything else.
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

// The key of a stream sealed under a passphrase: the passphrase's Argon2id output under `salt`
// (derive_passphrase_key), then BLAKE3 key derivation under `label` (kBackupStreamKeyLabel for a
// full backup, kPortableProfileKeyLabel for a portable profile). Existing files depend on every
// byte of it. Fails with "Choose a passphrase of 16–256 characters" for a passphrase outside the
// rule, or with the Argon2id computation's own error.
Result<SecretArray<kAeadKeyBytes>> passphrase_stream_key(std::string_view passphrase,
                                                         const BackupSalt& salt,
                                                         std::string_view label);

}  // namespace qv
