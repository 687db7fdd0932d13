/*
 * Tests Ed25519 signing and verification, first against published vectors and then with keys drawn
 * from a seeded generator, so that a failure repeats on the next run. The later tests hand the
 * verifier input it must refuse: an altered message, signature or key, an S raised by the group
 * order, and public keys of small order. They edit the 64 signature bytes directly, with R in the
 * first 32 and S, low byte first, in the last 32.
 */
#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/hex.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

template <std::size_t N>
ByteArray<N> array_of(std::string_view hex_text) {
  const Bytes bytes = test::hex(hex_text);
  ByteArray<N> out{};
  // Must come before the copy: a longer text would be written past the end of out, and a shorter
  // one would leave trailing zeros that look like a wrong result instead of a mistyped constant.
  if (bytes.size() != N) throw std::invalid_argument("wrong length");
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// The fields are hex text: 64 digits for the seed and the public key, 128 for the signature. The
// message may be empty, as in the first entry.
struct KnownAnswer {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// Test vectors 1 to 3 of RFC 8032, section 7.1.
const KnownAnswer kKnownAnswers[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
     "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
     "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
     "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, KnownAnswers) {
  for (const KnownAnswer& answer : kKnownAnswers) {
    const SigningKey key = SigningKey::from_seed(array_of<32>(answer.seed));
    const Bytes message = test::hex(answer.message);
    const Signature expected = array_of<64>(answer.signature);
    EXPECT_EQ(key.public_key().bytes, array_of<32>(answer.public_key)) << answer.seed;
    // Ed25519 signing uses no fresh randomness, so the signature can be compared byte for byte.
    EXPECT_EQ(key.sign(message), expected) << answer.seed;
    EXPECT_TRUE(verify_signature(key.public_key(), message, expected)) << answer.seed;
  }
}

TEST(Ed25519, SeedRestoresTheSameKey) {
  SeededRandom random(Bytes32{7});
  const SigningKey original = SigningKey::generate(random);
  const SigningKey restored = SigningKey::from_seed(original.seed().array());
  EXPECT_EQ(restored.public_key(), original.public_key());
  EXPECT_EQ(restored.sign(as_bytes("hello")), original.sign(as_bytes("hello")));

  const SigningKey other = SigningKey::generate(random);
  EXPECT_NE(other.public_key(), original.public_key());
}

TEST(Ed25519, RefusesAlteredMessageSignatureOrKey) {
  SeededRandom random(Bytes32{1});
  const SigningKey key = SigningKey::generate(random);
  const SigningKey other = SigningKey::generate(random);
  const Bytes message = test::hex("00 01 02 03 04");
  const Signature signature = key.sign(message);
  ASSERT_TRUE(verify_signature(key.public_key(), message, signature));

  Bytes altered_message = message;
  altered_message[2] ^= 0x01;
  EXPECT_FALSE(verify_signature(key.public_key(), altered_message, signature));
  EXPECT_FALSE(verify_signature(other.public_key(), message, signature));
  // Bytes 0 and 31 are the ends of R, 32 and 63 the ends of S. The flip in byte 63 moves S by
  // 2^248.
  for (std::size_t i : {0u, 31u, 32u, 63u}) {
    Signature altered = signature;
    altered[i] ^= 0x01;
    EXPECT_FALSE(verify_signature(key.public_key(), message, altered)) << "byte " << i;
  }
}

// S + L is the same scalar modulo the group order, so a verifier that does not insist on a
// reduced S would accept this second signature for the same message.
TEST(Ed25519, RefusesUnreducedS) {
  SeededRandom random(Bytes32{2});
  const SigningKey key = SigningKey::generate(random);
  const Bytes message = test::hex("51 56");
  Signature signature = key.sign(message);

  const Bytes32 order = array_of<32>(  // L = 2^252 + 27742317777372353535851937790883648493
      "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds L to S from the low byte up. A byte 0x20 plus 0xed makes 0x10d: 0x0d is stored and 1
  // carries into the next byte.
  for (std::size_t i = 0; i < 32; ++i) {
    carry += unsigned{signature[32 + i]} + order[i];
    signature[32 + i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  // S is below L, so the sum is below 2L, which is less than 2^254 and fits in 32 bytes. A carry
  // left over here would mean that the stored value is not S + L.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(verify_signature(key.public_key(), message, signature));
}

// With the identity as public key, R = B and S = 1 satisfy the verification equation for any
// message; only refusing small-order keys stops that.
TEST(Ed25519, RefusesSmallOrderPublicKey) {
  PublicKey identity;
  // The identity is the point (0, 1), encoded as y = 1 with a clear sign bit. Only byte 0 is set,
  // so the others have to start as zero.
  identity.bytes[0] = 1;
  Signature forged{};
  const Bytes32 base_point = array_of<32>(
      "5866666666666666666666666666666666666666666666666666666666666666");
  std::copy(base_point.begin(), base_point.end(), forged.begin());
  forged[32] = 1;
  EXPECT_FALSE(verify_signature(identity, as_bytes("anything"), forged));
  EXPECT_FALSE(verify_signature(PublicKey{}, as_bytes("anything"), Signature{}));
}

}  // namespace
}  // namespace qv
