/*
 * Signs record bytes, checks such signatures and derives ids from them; the bytes are taken as
 * given, so signer and verifier must both build them with build_signed_bytes under the same label.
 */
#include "model/signed_bytes.h"

#include <algorithm>
#include <string>

#include "crypto/hash.h"

namespace qv {

Signature sign_record_bytes(const SigningKey& key, ByteSpan signed_bytes) {
  return key.sign(signed_bytes);
}

Status verify_record_signature(const PublicKey& key, ByteSpan signed_bytes,
                               const Signature& signature) {
  if (!verify_signature(key, signed_bytes, signature)) return fail(std::string(kInvalidSignature));
  return ok();
}

Id16 id_from_signature(const Signature& signature) {
  const Bytes32 hash = blake3_hash(signature);
  Id16 id{};
  std::copy_n(hash.begin(), id.size(), id.begin());
  return id;
}

}  // namespace qv
