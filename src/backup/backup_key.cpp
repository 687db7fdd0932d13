/*
 * Derives a stream key in two steps: slow passphrase stretching, then a labelled hash.
 */
#include "backup/backup_key.h"

#include "crypto/hash.h"
#include "mail/owner_key.h"

namespace qv {

Result<SecretArray<kAeadKeyBytes>> passphrase_stream_key(std::string_view passphrase,
                                                         const BackupSalt& salt,
                                                         std::string_view label) {
  // On failure QV_TRY returns the derivation's error before the label is used.
  QV_TRY(const SecretArray<32> stretched, derive_passphrase_key(passphrase, salt));
  return blake3_derive_secret(label, stretched.span());
}

}  // namespace qv
