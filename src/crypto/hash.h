// BLAKE3 hashing: plain hashes, keyed hashes (MACs) and key derivation.
//
// The one-shot functions cover most uses. Blake3Hasher is for data that arrives in pieces and
// for output longer than 32 bytes. Key derivation contexts are fixed strings naming the use
// ("quorveline <year> <purpose>"); never build one from data.
//
// Thread-safety: the free functions are pure. A Blake3Hasher has no locking; one per thread.
#pragma once

#include <blake3.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/secret_buffer.h"
#include "platform/bytes.h"

namespace qv {

Bytes32 blake3_hash(ByteSpan data);
Bytes32 blake3_keyed_hash(const Bytes32& key, ByteSpan data);
Bytes32 blake3_derive_key(std::string_view context, ByteSpan key_material);
// The same derivation for a key that is itself secret: it is written straight into wiping
// storage, so no copy of it is left behind in freed memory.
SecretArray<32> blake3_derive_secret(std::string_view context, ByteSpan key_material);

class Blake3Hasher {
 public:
  Blake3Hasher();  // plain hashing
  static Blake3Hasher keyed(const Bytes32& key);
  static Blake3Hasher derive_key(std::string_view context);

  // The state of a keyed or derive-key hasher is secret, so it is wiped on destruction.
  // Copying is allowed and forks the hash: both copies continue from the same input.
  ~Blake3Hasher();
  Blake3Hasher(const Blake3Hasher&) = default;
  Blake3Hasher& operator=(const Blake3Hasher&) = default;

  void update(ByteSpan data);

  // Finalising does not consume the hasher: more input may follow, and each call reports the
  // hash of everything so far.
  Bytes32 finalize() const;
  // Extended output; its first 32 bytes equal finalize().
  void finalize_xof(std::span<std::uint8_t> out) const;

 private:
  blake3_hasher state_;
};

}  // namespace qv
