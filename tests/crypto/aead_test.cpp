/*
 * Checks the authenticated encryption against a published example, then against altered, empty,
 * wrongly sized and in-place input. The tests share one fixed key, nonce and associated data.
 * Sealing appends the tag to the ciphertext; opening yields the plaintext only if the tag matches.
 * The plain calls return new buffers, while the `_into` forms write to the caller's and report
 * success.
 */
#include "crypto/aead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "support/hex.h"

namespace qv {
namespace {

// Bytes that go up by one from `first`: counting_from<24>(0x40) gives 0x40 to 0x57.
template <std::size_t N>
ByteArray<N> counting_from(std::uint8_t first) {
  ByteArray<N> out;
  std::iota(out.begin(), out.end(), first);
  return out;
}

class Aead : public ::testing::Test {
 protected:
  // Const, so a test that alters one of these inputs has to work on a copy.
  const Bytes32 key_ = counting_from<32>(0x80);
  const Bytes24 nonce_ = counting_from<24>(0x40);
  const Bytes ad_ = test::hex("50 51 52 53 c0 c1 c2 c3 c4 c5 c6 c7");
};

// The XChaCha20-Poly1305 example from the IETF draft that defines the construction.
TEST_F(Aead, KnownAnswer) {
  const ByteSpan plaintext = as_bytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  // The first three lines are the 114 bytes of ciphertext, the last is the 16-byte tag.
  const Bytes expected = test::hex(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f"
      "4eda7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f"
      "76b2383565d3fff921f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49");
  EXPECT_EQ(aead_seal(key_, nonce_, ad_, plaintext), expected);
  const auto opened = aead_open(key_, nonce_, ad_, expected);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end()));
}

TEST_F(Aead, RefusesAnyAlteration) {
  const Bytes plaintext(100, 0x33);
  const Bytes sealed = aead_seal(key_, nonce_, ad_, plaintext);
  ASSERT_EQ(sealed.size(), plaintext.size() + kAeadTagBytes);
  // The untouched message must open, or the refusals below would prove nothing.
  ASSERT_EQ(aead_open(key_, nonce_, ad_, sealed), plaintext);

  // The first and last byte of the ciphertext (0 and 99), then of the tag (100 and 115).
  for (std::size_t i : {std::size_t{0}, plaintext.size() - 1, plaintext.size(), sealed.size() - 1}) {
    Bytes damaged = sealed;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(aead_open(key_, nonce_, ad_, damaged).has_value()) << "byte " << i;
  }
  Bytes32 other_key = key_;
  // Changing the last byte of key and nonce also catches code that uses only their front part.
  other_key[31] ^= 0x01;
  Bytes24 other_nonce = nonce_;
  other_nonce[23] ^= 0x01;
  Bytes other_ad = ad_;
  other_ad.pop_back();
  EXPECT_FALSE(aead_open(other_key, nonce_, ad_, sealed).has_value());
  EXPECT_FALSE(aead_open(key_, other_nonce, ad_, sealed).has_value());
  EXPECT_FALSE(aead_open(key_, nonce_, other_ad, sealed).has_value());
  EXPECT_FALSE(aead_open(key_, nonce_, ad_, ByteSpan(sealed).first(sealed.size() - 1)));
  // Too short to hold a tag: a plaintext length found by subtraction would wrap below zero.
  EXPECT_FALSE(aead_open(key_, nonce_, ad_, ByteSpan(sealed).first(kAeadTagBytes - 1)));
}

TEST_F(Aead, EmptyPlaintextStillAuthenticates) {
  const Bytes sealed = aead_seal(key_, nonce_, ad_, {});
  ASSERT_EQ(sealed.size(), kAeadTagBytes);
  // An empty plaintext is a success with a value, distinct from the empty optional of a refusal.
  EXPECT_EQ(aead_open(key_, nonce_, ad_, sealed), Bytes{});
  EXPECT_FALSE(aead_open(key_, nonce_, {}, sealed).has_value());
}

// The backup stream seals blocks in place inside one reused buffer.
TEST_F(Aead, IntoFormsWorkInPlaceAndCheckSizes) {
  Bytes block(64 * 1024 + kAeadTagBytes);
  std::iota(block.begin(), block.end() - kAeadTagBytes, std::uint8_t{0});
  // A copy, because sealing overwrites the block.
  const Bytes plaintext(block.begin(), block.end() - kAeadTagBytes);
  const std::span<std::uint8_t> buffer(block);

  // Input and output start at the same address; the output is longer by the tag.
  ASSERT_TRUE(aead_seal_into(key_, nonce_, ad_, buffer.first(plaintext.size()), buffer));
  EXPECT_EQ(block, aead_seal(key_, nonce_, ad_, plaintext));
  ASSERT_TRUE(aead_open_into(key_, nonce_, ad_, buffer, buffer.first(plaintext.size())));
  EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), block.begin()));

  // Has no room for the tag, so sealing must refuse it; opening gets one byte too few.
  Bytes wrong(plaintext.size());
  EXPECT_FALSE(aead_seal_into(key_, nonce_, ad_, plaintext, wrong));
  EXPECT_FALSE(aead_open_into(key_, nonce_, ad_, aead_seal(key_, nonce_, ad_, plaintext),
                              std::span(wrong).first(plaintext.size() - 1)));
}

TEST_F(Aead, FailedOpenLeavesNoPlaintext) {
  Bytes sealed = aead_seal(key_, nonce_, ad_, Bytes(64, 0x77));
  sealed.back() ^= 0x01;
  // Filled with 0xee so that the zeros expected below can only come from the failed open, which
  // must clear the buffer and not just leave it alone.
  Bytes out(64, 0xee);
  EXPECT_FALSE(aead_open_into(key_, nonce_, ad_, sealed, out));
  EXPECT_EQ(out, Bytes(64, 0));
}

}  // namespace
}  // namespace qv
