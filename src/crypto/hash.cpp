#include "crypto/hash.h"

#include <sodium.h>

namespace qv {
namespace {

// The BLAKE3 library finds out which instructions the processor has on its first call and keeps
// the answer in a plain global, which two threads hashing for the first time at once would both
// write. One hash while the program starts, before any thread exists, sets it for good.
[[maybe_unused]] const bool kCpuFeaturesKnown = [] {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, sizeof out);
  return true;
}();

}  // namespace

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(&state_); }

Blake3Hasher Blake3Hasher::keyed(const Bytes32& key) {
  Blake3Hasher hasher;
  blake3_hasher_init_keyed(&hasher.state_, key.data());
  return hasher;
}

Blake3Hasher Blake3Hasher::derive_key(std::string_view context) {
  Blake3Hasher hasher;
  blake3_hasher_init_derive_key_raw(&hasher.state_, context.data(), context.size());
  return hasher;
}

Blake3Hasher::~Blake3Hasher() { sodium_memzero(&state_, sizeof state_); }

void Blake3Hasher::update(ByteSpan data) { blake3_hasher_update(&state_, data.data(), data.size()); }

Bytes32 Blake3Hasher::finalize() const {
  Bytes32 out;
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return out;
}

void Blake3Hasher::finalize_xof(std::span<std::uint8_t> out) const {
  blake3_hasher_finalize(&state_, out.data(), out.size());
}

Bytes32 blake3_hash(ByteSpan data) {
  Blake3Hasher hasher;
  hasher.update(data);
  return hasher.finalize();
}

Bytes32 blake3_keyed_hash(const Bytes32& key, ByteSpan data) {
  Blake3Hasher hasher = Blake3Hasher::keyed(key);
  hasher.update(data);
  return hasher.finalize();
}

Bytes32 blake3_derive_key(std::string_view context, ByteSpan key_material) {
  Blake3Hasher hasher = Blake3Hasher::derive_key(context);
  hasher.update(key_material);
  return hasher.finalize();
}

SecretArray<32> blake3_derive_secret(std::string_view context, ByteSpan key_material) {
  Blake3Hasher hasher = Blake3Hasher::derive_key(context);
  hasher.update(key_material);
  SecretArray<32> key;
  hasher.finalize_xof(key.span());
  return key;
}

}  // namespace qv
