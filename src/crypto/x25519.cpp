/*
 * Builds X25519 key pairs and uses them for shared secrets and sealed boxes. Both generate and the
 * Ed25519 conversion hand their secret to from_secret, which computes the public key. Other
 * parties' keys are not checked beforehand; a non-zero return from libsodium becomes a failed
 * Result with a message.
 */
#include "crypto/x25519.h"

#include <sodium.h>

#include <utility>

#include "crypto/crypto_init.h"

namespace qv {

static_assert(crypto_scalarmult_BYTES == 32 && crypto_scalarmult_SCALARBYTES == 32);
static_assert(crypto_box_SEALBYTES == kSealedBoxOverheadBytes);
static_assert(crypto_box_PUBLICKEYBYTES == 32 && crypto_box_SECRETKEYBYTES == 32);

X25519KeyPair::X25519KeyPair(SecretArray<32> secret, const X25519PublicKey& public_key)
    : secret_(std::move(secret)), public_key_(public_key) {}

X25519KeyPair X25519KeyPair::generate(RandomSource& random) {
  SecretArray<32> secret;
  // Any 32 bytes will do as a secret: clamping happens inside the multiplication, and the stored
  // bytes stay as drawn.
  random.fill(secret.span());
  return from_secret(secret.array());
}

X25519KeyPair X25519KeyPair::from_secret(const Bytes32& secret) {
  crypto_init();
  X25519PublicKey public_key;
  // The base point has full order and scalars are clamped, so this cannot fail.
  crypto_scalarmult_base(public_key.bytes.data(), secret.data());
  return X25519KeyPair(SecretArray<32>(secret), public_key);
}

Result<Bytes32> x25519_shared(const X25519KeyPair& ours, const X25519PublicKey& peer) {
  crypto_init();
  Bytes32 shared;
  if (crypto_scalarmult(shared.data(), ours.secret().data(), peer.bytes.data()) != 0) {
    return fail("The other device's key cannot be used for a secure connection.");
  }
  return shared;
}

Result<X25519PublicKey> x25519_public_from_ed25519(const PublicKey& public_key) {
  crypto_init();
  X25519PublicKey converted;
  if (crypto_sign_ed25519_pk_to_curve25519(converted.bytes.data(), public_key.bytes.data()) != 0) {
    return fail("This member's key cannot be used for encryption.");
  }
  return converted;
}

X25519KeyPair x25519_keypair_from_ed25519(const SigningKey& signing_key) {
  crypto_init();
  SecretArray<32> secret;
  // Uses the seed half of the expanded key. The resulting pair matches what
  // x25519_public_from_ed25519 gives for the same identity, so a box sealed to that public key
  // opens with this pair.
  crypto_sign_ed25519_sk_to_curve25519(secret.data(), signing_key.expanded_secret().data());
  return X25519KeyPair::from_secret(secret.array());
}

Result<Bytes> seal_box(const X25519PublicKey& recipient, ByteSpan plaintext) {
  crypto_init();
  // The output size is fixed by the input: 10 bytes of plaintext give 58 sealed bytes.
  Bytes sealed(plaintext.size() + crypto_box_SEALBYTES);
  if (crypto_box_seal(sealed.data(), plaintext.data(), plaintext.size(),
                      recipient.bytes.data()) != 0) {
    return fail("This member's key cannot be used for encryption.");
  }
  return sealed;
}

Result<Bytes> open_box(const X25519KeyPair& recipient, ByteSpan ciphertext) {
  crypto_init();
  // Must come before the subtraction below, which would wrap to a huge size for 47 bytes. Exactly
  // 48 bytes pass and can open to an empty plaintext.
  if (ciphertext.size() < crypto_box_SEALBYTES) {
    return fail("The encrypted message is damaged or was not meant for this device.");
  }
  Bytes plaintext(ciphertext.size() - crypto_box_SEALBYTES);
  // The public key is needed as well as the secret, because the nonce is derived from the
  // ephemeral and recipient public keys. A wrong recipient and altered bytes fail alike, hence one
  // message for both.
  if (crypto_box_seal_open(plaintext.data(), ciphertext.data(), ciphertext.size(),
                           recipient.public_key().bytes.data(), recipient.secret().data()) != 0) {
    return fail("The encrypted message is damaged or was not meant for this device.");
  }
  return plaintext;
}

}  // namespace qv
