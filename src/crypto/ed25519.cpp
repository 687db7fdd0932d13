/*
 * Wraps libsodium's Ed25519 calls around a key held in expanded form. Both ways of making a key
 * end in from_seed, which starts libsodium and derives the public half, so sign and seed make no
 * start-up call of their own, while verify_signature, which needs no SigningKey, does.
 */
#include "crypto/ed25519.h"

#include <sodium.h>

#include <utility>

#include "crypto/crypto_init.h"

namespace qv {

// The calls below write through raw pointers with no lengths, so a size mismatch must stop the
// build.
static_assert(crypto_sign_SEEDBYTES == kEd25519SeedBytes);
static_assert(crypto_sign_PUBLICKEYBYTES == sizeof(PublicKey::bytes));
static_assert(crypto_sign_BYTES == sizeof(Signature));

SigningKey::SigningKey(SecretBuffer expanded, const PublicKey& public_key)
    : expanded_(std::move(expanded)), public_key_(public_key) {}

SigningKey SigningKey::from_seed(const Bytes32& seed) {
  crypto_init();
  SecretBuffer expanded(crypto_sign_SECRETKEYBYTES);
  PublicKey public_key;
  crypto_sign_seed_keypair(public_key.bytes.data(), expanded.data(), seed.data());
  return SigningKey(std::move(expanded), public_key);
}

SigningKey SigningKey::generate(RandomSource& random) {
  // This copy of the seed is wiped on return; the key keeps its own inside expanded_.
  SecretArray<kEd25519SeedBytes> seed;
  random.fill(seed.span());
  return from_seed(seed.array());
}

SecretArray<kEd25519SeedBytes> SigningKey::seed() const {
  SecretArray<kEd25519SeedBytes> seed;
  crypto_sign_ed25519_sk_to_seed(seed.data(), expanded_.data());
  return seed;
}

Signature SigningKey::sign(ByteSpan message) const {
  Signature signature;
  // The null argument skips the length output, because a detached signature has a fixed size.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       expanded_.data());
  return signature;
}

bool verify_signature(const PublicKey& public_key, ByteSpan message, const Signature& signature) {
  crypto_init();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.bytes.data()) == 0;
}

}  // namespace qv
