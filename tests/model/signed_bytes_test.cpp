/*
 * Checks how record bytes are framed for signing, which signatures are refused, and how an
 * identifier is taken from a signature. sample_record frames one fixed record under a chosen
 * label, so that only the label varies between calls. Most signature tests share a fixture with a
 * seeded generator and one key, which makes every run repeat the same bytes. Forged signatures are
 * built by hand, because normal signing would not produce them.
 */
#include "model/signed_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/random.h"
#include "support/hex.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::hex;

constexpr std::string_view kAllLabels[] = {kLabelServer,  kLabelChannel,     kLabelEntry,
                                           kLabelContact, kLabelMailSenders, kLabelIntroduction};

Bytes sample_record(std::string_view label) {
  return build_signed_bytes(label, [](RecordWriter& w) {
    w.write_varint(300);
    w.write_string("hi");
  });
}

TEST(SignedBytes, TagThenLabelThenRecord) {
  const Bytes tag = hex("0C 51 75 6F 72 76 65 6C 69 6E 65 2F 31");  // 12, "Quorveline/1"
  struct Case {
    std::string_view label;
    std::uint8_t length;
  };
  const Case cases[] = {{kLabelServer, 6},  {kLabelChannel, 7},      {kLabelEntry, 5},
                        {kLabelContact, 7}, {kLabelMailSenders, 15}, {kLabelIntroduction, 20}};
  for (const Case& c : cases) {
    Bytes expected = tag;
    expected.push_back(c.length);
    expected.insert(expected.end(), c.label.begin(), c.label.end());
    // 300 is 0x12C: its low seven bits with the continuation bit give AC, the rest gives 02. "hi"
    // follows as length 2 and its two letters.
    const Bytes record = hex("AC 02 02 68 69");
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(sample_record(c.label), expected) << c.label;
  }
}

class SignedRecordTest : public ::testing::Test {
 protected:
  SeededRandom random_{Bytes32{7}};
  // Must stay declared after random_: members are initialised in declaration order, and generate
  // draws from random_.
  SigningKey key_ = SigningKey::generate(random_);
};

TEST_F(SignedRecordTest, VerifiesOnlyUnderTheLabelItWasSignedFor) {
  for (std::string_view signed_for : kAllLabels) {
    const Signature signature = sign_record_bytes(key_, sample_record(signed_for));
    for (std::string_view checked_as : kAllLabels) {
      const Status status =
          verify_record_signature(key_.public_key(), sample_record(checked_as), signature);
      if (signed_for == checked_as) {
        EXPECT_TRUE(status) << signed_for;
      } else {
        ASSERT_FALSE(status) << signed_for << " checked as " << checked_as;
        EXPECT_EQ(status.error().message, "Invalid signature");
      }
    }
  }
}

TEST_F(SignedRecordTest, RefusesOtherKeysAndNonCanonicalS) {
  const Bytes message = sample_record(kLabelEntry);
  const Signature signature = sign_record_bytes(key_, message);
  const SigningKey other = SigningKey::generate(random_);
  EXPECT_FALSE(verify_record_signature(other.public_key(), message, signature));

  // S + L is the same scalar modulo the group order; a lenient verifier would take it.
  const Bytes order = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // S is the second half of the 64-byte signature, little-endian, so the group order is added from
  // byte 32 upwards.
  Signature malleated = signature;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    carry += unsigned{malleated[32 + i]} + order[i];
    malleated[32 + i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }
  // S is below L, and L is just above 2^252, so the sum fits in 32 bytes. A leftover carry would
  // mean that the test built some other scalar.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(verify_record_signature(key_.public_key(), message, malleated));
}

// With the identity point as key, R = B and S = 1 satisfy the verification equation for every
// message: only refusing small-order keys keeps such a "signature" out.
TEST(SignedRecord, RefusesSmallOrderKey) {
  PublicKey identity;
  identity.bytes[0] = 1;
  Signature forged{};
  const Bytes base_point = hex("5866666666666666666666666666666666666666666666666666666666666666");
  std::copy(base_point.begin(), base_point.end(), forged.begin());
  // S = 1 in little-endian form. The equation S·B = R + k·A then reads B = B + k·0, whatever hash
  // k the message gives.
  forged[32] = 1;
  const Status status = verify_record_signature(identity, sample_record(kLabelContact), forged);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Invalid signature");
}

TEST(IdFromSignature, FirstSixteenBytesOfTheHash) {
  // BLAKE3 of the bytes 0, 1, ..., 63 (a published test vector) begins 4eed7141...
  Signature signature;
  for (std::size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<std::uint8_t>(i);
  const Id16 id = id_from_signature(signature);
  EXPECT_EQ(to_hex(id), "4eed7141ea4a5cd4b788606bd23f46e2");

  Signature other = signature;
  // Changing only the last byte shows that the hash covers the signature to its end.
  other[63] ^= 1;
  EXPECT_NE(id_from_signature(other), id);
}

// Ed25519 signing is deterministic, so the same key and bytes give the same signature and hence
// the same identifier.
TEST_F(SignedRecordTest, ResigningKeepsTheIdentifier) {
  const Bytes message = sample_record(kLabelEntry);
  EXPECT_EQ(id_from_signature(sign_record_bytes(key_, message)),
            id_from_signature(sign_record_bytes(key_, message)));
}

}  // namespace
}  // namespace qv
