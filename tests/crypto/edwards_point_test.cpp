#include "crypto/edwards_point.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/hex.h"

// This file talks to libsodium directly instead of through the rest of qv_crypto: it is also
// built against the portable field arithmetic on its own (qv_field25519_portable_tests).

namespace qv {
namespace {

Bytes32 key(std::string_view hex_text) {
  const Bytes bytes = test::hex(hex_text);
  Bytes32 out{};
  if (bytes.size() != out.size()) throw std::invalid_argument("not 32 bytes");
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

Bytes32 small_y(std::uint8_t y) {
  Bytes32 out{};
  out[0] = y;
  return out;
}

// p + k for 0 <= k <= 18, written in the 255 bits as an unreduced value.
Bytes32 p_plus(std::uint8_t k) {
  Bytes32 out;
  out.fill(0xff);
  out[0] = static_cast<std::uint8_t>(0xed + k);
  out[31] = 0x7f;
  return out;
}

Bytes32 with_sign_bit(Bytes32 encoded) {
  encoded[31] |= 0x80;
  return encoded;
}

const Bytes32 kBasePoint =
    key("5866666666666666666666666666666666666666666666666666666666666666");

// libsodium's point addition decodes its operands with the same square-root rule and checks
// only that they lie on the curve, not subgroup membership or canonical form; with a valid
// second operand it answers "does this decode" independently of our arithmetic.
bool sodium_decodes(const Bytes32& encoded) {
  unsigned char sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, encoded.data(), kBasePoint.data()) == 0;
}

class Ed25519PointDecodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(Ed25519PointDecodes, WellKnownPoints) {
  EXPECT_TRUE(ed25519_point_decodes(kBasePoint));
  EXPECT_TRUE(ed25519_point_decodes(small_y(1))) << "identity";
  // y = 0 needs x^2 = -1, which has a root since p = 1 (mod 4).
  EXPECT_TRUE(ed25519_point_decodes(small_y(0)));
}

TEST_F(Ed25519PointDecodes, KnownNonPoints) {
  for (const Bytes32& encoded :
       {small_y(2), small_y(7), p_plus(2),
        key("3460be31201e69fedaa0eee8b9997f5c7c2999fdafe593253cd654af4dfad714"),
        key("27a0aeb3fee9232f8af2211f9ee491c5b10becb5563bfc1e6f93427ecbc8fe29")}) {
    EXPECT_FALSE(ed25519_point_decodes(encoded)) << to_hex(encoded);
    EXPECT_FALSE(ed25519_point_decodes(with_sign_bit(encoded))) << to_hex(encoded);
    EXPECT_FALSE(sodium_decodes(encoded)) << to_hex(encoded);
  }
}

// Recently seen keys are answered from memory: that must never let a non-point through, and a
// key pushed out by newer ones must still be answered right.
TEST_F(Ed25519PointDecodes, RememberedKeysChangeNoAnswer) {
  const Bytes32 non_point = small_y(2);
  for (int round = 0; round < 3; ++round) {
    for (std::uint8_t k = 0; k <= 18; ++k) {
      SCOPED_TRACE("y = p + " + std::to_string(k));
      const bool expected = sodium_decodes(small_y(k));
      EXPECT_EQ(ed25519_point_decodes(p_plus(k)), expected);
      EXPECT_EQ(ed25519_point_decodes(small_y(k)), expected);
      EXPECT_FALSE(ed25519_point_decodes(non_point));
      EXPECT_TRUE(ed25519_point_decodes(kBasePoint));
    }
  }
}

// Small-order points and x = 0 with the sign bit set are refused by stricter checks; the
// record reader must still accept them.
TEST_F(Ed25519PointDecodes, AcceptsWhatStrictChecksRefuse) {
  const Bytes32 identity = small_y(1);
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(identity.data()), 0);
  EXPECT_TRUE(ed25519_point_decodes(identity));
  EXPECT_TRUE(ed25519_point_decodes(with_sign_bit(identity)));
  // y = -1: the point of order two, whose x is 0.
  const Bytes32 minus_one =
      key("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_TRUE(ed25519_point_decodes(minus_one));
  EXPECT_TRUE(ed25519_point_decodes(with_sign_bit(minus_one)));
}

// A y at or above p is the same element as its reduction, so it decodes exactly when the
// reduced value does; the range spans both outcomes (0 and 1 decode, 2 does not, ...).
TEST_F(Ed25519PointDecodes, UnreducedYBehavesAsItsReduction) {
  int decoding = 0;
  for (std::uint8_t k = 0; k <= 18; ++k) {
    const bool reduced = ed25519_point_decodes(small_y(k));
    EXPECT_EQ(reduced, sodium_decodes(small_y(k))) << "y = " << int{k};
    EXPECT_EQ(ed25519_point_decodes(p_plus(k)), reduced) << "y = p + " << int{k};
    EXPECT_EQ(ed25519_point_decodes(with_sign_bit(p_plus(k))), reduced) << "y = p + " << int{k};
    decoding += reduced ? 1 : 0;
  }
  EXPECT_GT(decoding, 0);
  EXPECT_LT(decoding, 19);
}

TEST_F(Ed25519PointDecodes, GeneratedPublicKeysAndTheirTorsionVariantsDecode) {
  // The order-four point (x, 0); adding it leaves the prime-order subgroup, so libsodium's own
  // validity check refuses the sums while they remain perfectly good encodings of points.
  const Bytes32 order_four = small_y(0);
  for (int i = 0; i < 200; ++i) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    Bytes32 encoded;
    std::memcpy(encoded.data(), pk, encoded.size());
    EXPECT_TRUE(ed25519_point_decodes(encoded)) << to_hex(encoded);
    EXPECT_TRUE(ed25519_point_decodes(with_sign_bit(encoded))) << to_hex(encoded);

    Bytes32 shifted;
    ASSERT_EQ(crypto_core_ed25519_add(shifted.data(), encoded.data(), order_four.data()), 0);
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(shifted.data()), 0);
    EXPECT_TRUE(ed25519_point_decodes(shifted)) << to_hex(shifted);
  }
}

// Random strings decode about half the time; every verdict must match libsodium's decoder,
// and whatever libsodium calls a valid (prime-order) point must decode.
TEST_F(Ed25519PointDecodes, AgreesWithIndependentDecoderOnRandomStrings) {
  int decoding = 0;
  const int trials = 2000;
  for (int i = 0; i < trials; ++i) {
    Bytes32 encoded;
    randombytes_buf(encoded.data(), encoded.size());
    const bool ours = ed25519_point_decodes(encoded);
    ASSERT_EQ(ours, sodium_decodes(encoded)) << to_hex(encoded);
    if (crypto_core_ed25519_is_valid_point(encoded.data())) {
      ASSERT_TRUE(ours) << to_hex(encoded);
    }
    decoding += ours ? 1 : 0;
  }
  EXPECT_GT(decoding, trials * 4 / 10);
  EXPECT_LT(decoding, trials * 6 / 10);
}

}  // namespace
}  // namespace qv
