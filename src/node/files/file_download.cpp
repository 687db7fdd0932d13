/*
 * Syncs first, then hashes piece by piece; a failed sync or read yields no hash.
 */
#include "node/files/file_download.h"

#include "crypto/hash.h"

namespace qv {

Result<Bytes32> sync_and_hash(TemporaryFile& file) {
  QV_CHECK(file.sync());
  Blake3Hasher hasher;
  QV_CHECK(file.read_back([&](ByteSpan piece) { hasher.update(piece); }));
  return hasher.finalize();
}

}  // namespace qv
