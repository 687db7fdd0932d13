// Ed25519 signing keys and strict signature verification.
//
// A member's identity is an Ed25519 key. What we store is the 32-byte seed; the key libsodium
// works with (the seed followed by the public key) is rebuilt from it when loading.
//
// Verification is strict: it refuses signatures whose S is not reduced below the group order
// and public keys of small order, so a signature cannot be altered into a second valid one and
// a degenerate key cannot sign for everything. This is deliberately stricter than the point
// check records use for keys (edwards_point.h).
//
// Thread-safety: a SigningKey's const members are safe to call concurrently; verify_signature
// is a pure function.
#pragma once

#include "crypto/public_key.h"
#include "crypto/random.h"
#include "crypto/secret_buffer.h"
#include "platform/bytes.h"

namespace qv {

inline constexpr std::size_t kEd25519SeedBytes = 32;

class SigningKey {
 public:
  static SigningKey from_seed(const Bytes32& seed);
  static SigningKey generate(RandomSource& random);

  // A moved-from key may only be assigned to or destroyed.
  SigningKey(SigningKey&&) noexcept = default;
  SigningKey& operator=(SigningKey&&) noexcept = default;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  const PublicKey& public_key() const { return public_key_; }

  // The seed this key was made from: what to store to restore the key later.
  SecretArray<kEd25519SeedBytes> seed() const;

  Signature sign(ByteSpan message) const;

  // libsodium's 64-byte secret key (seed, then public key), for the X25519 conversion.
  ByteSpan expanded_secret() const { return expanded_.span(); }

 private:
  SigningKey(SecretBuffer expanded, const PublicKey& public_key);

  SecretBuffer expanded_;
  PublicKey public_key_;
};

bool verify_signature(const PublicKey& public_key, ByteSpan message, const Signature& signature);

}  // namespace qv
