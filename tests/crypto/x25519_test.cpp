/*
 * Tests X25519 key agreement, the conversion of Ed25519 identities to X25519 keys, and sealed
 * boxes. Agreement is checked against a published example and then between two converted
 * identities, where both sides must reach the same secret. Small-order keys and damaged boxes must
 * give a result without a value, not a wrong one. Key pairs outside the published example come
 * from seeded generators, so the same keys return on every run.
 */
#include "crypto/x25519.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/hex.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

Bytes32 bytes32(std::string_view hex_text) {
  const Bytes bytes = test::hex(hex_text);
  Bytes32 out{};
  // The copy below trusts the length, so any other size must be refused before it.
  if (bytes.size() != out.size()) throw std::invalid_argument("not 32 bytes");
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// The Diffie-Hellman example of RFC 7748, section 6.1.
TEST(X25519, KnownAnswer) {
  const X25519KeyPair alice = X25519KeyPair::from_secret(
      bytes32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const X25519KeyPair bob = X25519KeyPair::from_secret(
      bytes32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  EXPECT_EQ(alice.public_key().bytes,
            bytes32("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(bob.public_key().bytes,
            bytes32("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const Bytes32 shared = bytes32("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Comparing the result with a plain value also fails when the result holds none, so no separate
  // has_value() check is needed.
  EXPECT_EQ(x25519_shared(alice, bob.public_key()), shared);
  EXPECT_EQ(x25519_shared(bob, alice.public_key()), shared);
}

// Points of small order give an all-zero result whatever our secret is: a peer sending one
// would fix the "shared" secret in advance.
TEST(X25519, RefusesSmallOrderPeerKeys) {
  SeededRandom random(Bytes32{3});
  const X25519KeyPair ours = X25519KeyPair::generate(random);
  // The values are little-endian. For u = -1 that is p - 1 with p = 2^255 - 19: the low byte of p
  // is ed, so the text starts with ec.
  for (const char* peer : {
           "0000000000000000000000000000000000000000000000000000000000000000",  // u = 0
           "0100000000000000000000000000000000000000000000000000000000000000",  // u = 1
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = -1
           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
       }) {
    EXPECT_FALSE(x25519_shared(ours, X25519PublicKey{bytes32(peer)}).has_value()) << peer;
  }
}

TEST(X25519, ConvertedEd25519IdentitiesAgree) {
  SeededRandom random(Bytes32{4});
  const SigningKey alice = SigningKey::generate(random);
  const SigningKey bob = SigningKey::generate(random);
  const X25519KeyPair alice_x = x25519_keypair_from_ed25519(alice);
  const X25519KeyPair bob_x = x25519_keypair_from_ed25519(bob);

  // Converting the public key alone must land on the converted pair's public key, or a peer
  // who knows only our identity would encrypt to the wrong key.
  const auto alice_public = x25519_public_from_ed25519(alice.public_key());
  const auto bob_public = x25519_public_from_ed25519(bob.public_key());
  ASSERT_TRUE(alice_public.has_value());
  ASSERT_TRUE(bob_public.has_value());
  EXPECT_EQ(*alice_public, alice_x.public_key());
  EXPECT_EQ(*bob_public, bob_x.public_key());

  // Each side combines its own converted secret with the other's converted public key, as two
  // peers knowing only each other's identity would.
  const auto alice_view = x25519_shared(alice_x, *bob_public);
  const auto bob_view = x25519_shared(bob_x, *alice_public);
  // Two results without a value could compare equal, so the comparison below proves agreement only
  // once one of them is known to hold a secret.
  ASSERT_TRUE(alice_view.has_value());
  EXPECT_EQ(alice_view, bob_view);
}

TEST(X25519, ConversionRefusesSmallOrderEd25519Key) {
  // This is the point with y = 1, where the map to X25519, u = (1 + y) / (1 - y), would divide by
  // zero.
  PublicKey identity;
  identity.bytes[0] = 1;
  EXPECT_FALSE(x25519_public_from_ed25519(identity).has_value());
}

class SealedBox : public ::testing::Test {
 protected:
  // Members are initialised in the order of declaration, so random_ has to stay first: both key
  // pairs draw from it. They take successive parts of one stream and therefore differ.
  SeededRandom random_{Bytes32{5}};
  X25519KeyPair recipient_ = X25519KeyPair::generate(random_);
  X25519KeyPair stranger_ = X25519KeyPair::generate(random_);
};

TEST_F(SealedBox, OpensForTheRecipientOnly) {
  for (const Bytes& plaintext : {Bytes{}, test::hex("01"), Bytes(5000, 0xa5)}) {
    const auto sealed = seal_box(recipient_.public_key(), plaintext);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->size(), plaintext.size() + kSealedBoxOverheadBytes);
    // For the empty plaintext this expects a value that is present but empty, which is not the
    // same as a refusal.
    EXPECT_EQ(open_box(recipient_, *sealed), plaintext);
    EXPECT_FALSE(open_box(stranger_, *sealed).has_value());
  }
}

TEST_F(SealedBox, RefusesDamage) {
  const Bytes plaintext = test::hex("10 20 30 40");
  const Bytes sealed = seal_box(recipient_.public_key(), plaintext).value();
  // The flips cover the first and last byte of the box and both sides of the boundary after byte
  // 31.
  for (std::size_t i : {std::size_t{0}, std::size_t{31}, std::size_t{32}, sealed.size() - 1}) {
    Bytes damaged = sealed;
    damaged[i] ^= 0x80;
    EXPECT_FALSE(open_box(recipient_, damaged).has_value()) << "byte " << i;
  }
  const ByteSpan whole(sealed);
  EXPECT_FALSE(open_box(recipient_, whole.first(sealed.size() - 1)).has_value());
  // One byte less than the overhead cannot hold even an empty message. Subtracting the overhead
  // from such a size without a check would wrap around to a huge length.
  EXPECT_FALSE(open_box(recipient_, whole.first(kSealedBoxOverheadBytes - 1)).has_value());
  EXPECT_FALSE(open_box(recipient_, {}).has_value());
}

TEST_F(SealedBox, RefusesSmallOrderRecipient) {
  EXPECT_FALSE(seal_box(X25519PublicKey{}, test::hex("01 02")).has_value());
}

}  // namespace
}  // namespace qv
