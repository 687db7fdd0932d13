// X25519 key agreement, the Ed25519-to-X25519 conversions, and sealed boxes.
//
// Sealed boxes carry secrets to a member who is not online (channel keys in an introduction,
// say): anyone can seal to a public key, only the holder of the secret key can open, and the
// box does not reveal the sender. Sealing draws its ephemeral key from the system generator
// inside libsodium, not from a RandomSource, so sealed output is never repeatable.
//
// Thread-safety: an X25519KeyPair's const members are safe to call concurrently; the free
// functions are safe from any thread.
#pragma once

#include <compare>

#include "crypto/ed25519.h"
#include "crypto/public_key.h"
#include "crypto/random.h"
#include "crypto/secret_buffer.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kSealedBoxOverheadBytes = 48;  // ephemeral public key + tag

struct X25519PublicKey {
  Bytes32 bytes{};

  friend auto operator<=>(const X25519PublicKey&, const X25519PublicKey&) = default;
};

class X25519KeyPair {
 public:
  static X25519KeyPair generate(RandomSource& random);
  // The public key is computed from the secret, so the two cannot disagree.
  static X25519KeyPair from_secret(const Bytes32& secret);

  X25519KeyPair(X25519KeyPair&&) noexcept = default;
  X25519KeyPair& operator=(X25519KeyPair&&) noexcept = default;
  X25519KeyPair(const X25519KeyPair&) = delete;
  X25519KeyPair& operator=(const X25519KeyPair&) = delete;

  const X25519PublicKey& public_key() const { return public_key_; }
  const SecretArray<32>& secret() const { return secret_; }

 private:
  X25519KeyPair(SecretArray<32> secret, const X25519PublicKey& public_key);

  SecretArray<32> secret_;
  X25519PublicKey public_key_;
};

// The raw X25519 output; hash it into a key before use. Fails when the peer's key is of small
// order, which would make the result all zeros whatever our secret is.
Result<Bytes32> x25519_shared(const X25519KeyPair& ours, const X25519PublicKey& peer);

// The X25519 form of a member's Ed25519 identity. Fails for keys of small order or outside
// the prime-order subgroup.
Result<X25519PublicKey> x25519_public_from_ed25519(const PublicKey& public_key);
X25519KeyPair x25519_keypair_from_ed25519(const SigningKey& signing_key);

// Fails only when the recipient's key is unusable (of small order).
Result<Bytes> seal_box(const X25519PublicKey& recipient, ByteSpan plaintext);
Result<Bytes> open_box(const X25519KeyPair& recipient, ByteSpan ciphertext);

}  // namespace qv
