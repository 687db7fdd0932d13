#include "backup/backup_key.h"

#include "crypto/hash.h"
#include "mail/owner_key.h"

namespace qv {

Result<SecretArray<kAeadKeyBytes>> backup_stream_key(std::string_view passphrase,
                                                     const BackupSalt& salt) {
  QV_TRY(const SecretArray<32> stretched, derive_passphrase_key(passphrase, salt));
  Bytes32 derived = blake3_derive_key(kBackupStreamKeyLabel, stretched.span());
  SecretArray<kAeadKeyBytes> key(derived);
  secure_wipe(derived);
  return key;
}

}  // namespace qv
