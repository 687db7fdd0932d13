/*
 * Covers the sender set that a server's owner signs: its byte layout, the exact bytes under the
 * signature, and when verification succeeds. One sample set feeds all the tests. The layout test
 * works with a filler signature, since decoding does not check one, while the fixture signs with a
 * real key and then varies key, label and contents.
 */
#include "model/sender_set.h"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/random.h"
#include "model/signed_bytes.h"
#include "support/hex.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::hex;

// The values differ from field to field, so swapped fields would show in the bytes; 300 takes two
// varint bytes, AC 02.
SenderSet sample_set() {
  SenderSet set;
  set.server_id = 300;
  set.channel_id = 5;
  set.revision = 2;
  set.verifier.fill(0xAA);
  set.sender_root.fill(0xBB);
  return set;
}

TEST(SenderSet, LayoutOfTheSetAndTheSignedSet) {
  SignedSenderSet signed_set{sample_set(), {}};
  signed_set.signature.fill(0xCC);
  const Bytes head = hex("AC 02 05 02");
  Bytes expected = head;
  expected.insert(expected.end(), 32, 0xAA);
  expected.insert(expected.end(), 32, 0xBB);
  EXPECT_EQ(to_bytes(signed_set.set), expected);

  // The signature follows the set with no length prefix: 4 + 32 + 32 bytes, then 64, make 132.
  // Dropping the last one below must fail the read.
  expected.insert(expected.end(), 64, 0xCC);
  EXPECT_EQ(to_bytes(signed_set), expected);
  auto decoded = from_bytes<SignedSenderSet>(expected);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, signed_set);

  expected.pop_back();
  EXPECT_EQ(from_bytes<SignedSenderSet>(expected).error().kind, DecodeErrorKind::UnexpectedEnd);
}

TEST(SenderSet, SignedBytesAreTagLabelAndTheSetAlone) {
  const SenderSet set = sample_set();
  // Each text is preceded by its length: 0C is 12 characters and 0F is 15. A hex escape runs on
  // over any hex digits that follow, so this spelling works only because Q and m are none.
  const std::string_view prefix = "\x0CQuorveline/1\x0Fmail-senders-v1";
  Bytes expected(prefix.begin(), prefix.end());
  const Bytes body = to_bytes(set);
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(SenderSet::signed_bytes(kLabelMailSenders, set), expected);
}

class SignedSenderSetTest : public ::testing::Test {
 protected:
  SeededRandom random_{Bytes32{3}};
  SigningKey owner_ = SigningKey::generate(random_);
  SignedSenderSet signed_ = SenderSet::sign(kLabelMailSenders, sample_set(), owner_);
};

TEST_F(SignedSenderSetTest, VerifiesWithTheOwnerKeyAndLabel) {
  EXPECT_TRUE(SenderSet::verify(signed_, kLabelMailSenders, owner_.public_key()));
  // Same key and same set: only the label differs, so a signature made for one purpose does not
  // pass for another.
  EXPECT_FALSE(SenderSet::verify(signed_, kLabelChannel, owner_.public_key()));
  const SigningKey stranger = SigningKey::generate(random_);
  EXPECT_FALSE(SenderSet::verify(signed_, kLabelMailSenders, stranger.public_key()));
}

TEST_F(SignedSenderSetTest, AnyChangedFieldBreaksTheSignature) {
  const std::function<void(SenderSet&)> changes[] = {
      [](SenderSet& s) { s.server_id += 1; },
      [](SenderSet& s) { s.channel_id += 1; },
      [](SenderSet& s) { s.revision += 1; },  // an old set must not pass for a newer revision
      [](SenderSet& s) { s.verifier[31] ^= 1; },
      [](SenderSet& s) { s.sender_root[0] ^= 1; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // Starts again from the untouched set, so each round tests one change alone while the
    // signature stays as it was.
    SignedSenderSet altered = signed_;
    changes[i](altered.set);
    const Status status = SenderSet::verify(altered, kLabelMailSenders, owner_.public_key());
    ASSERT_FALSE(status) << "change " << i;
    EXPECT_EQ(status.error().message, "Invalid signature");
  }
}

}  // namespace
}  // namespace qv
