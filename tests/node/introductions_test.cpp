// Sealing and opening introductions: what a receiving device accepts, and what it refuses.
#include "node/introductions.h"

#include <gtest/gtest.h>

#include <string>

#include "model/signed_bytes.h"

namespace qv {
namespace {

constexpr std::int64_t kNow = 1'767'000'000'000;

// Keys made from a repeated byte are the same on every run, and each role gets a byte of its own.
Bytes32 seed(std::uint8_t b) {
  Bytes32 s{};
  s.fill(b);
  return s;
}

// Plays both ends: seal() signs and encrypts as the sender, open() receives at the fixed time
// kNow, and the ring keeps what was accepted for the length of a test. Earlier calls to open()
// therefore affect later ones.
class IntroductionsTest : public testing::Test {
 protected:
  SigningKey sender = SigningKey::from_seed(seed(1));
  SigningKey receiver = SigningKey::from_seed(seed(2));
  X25519KeyPair receiver_box = X25519KeyPair::from_secret(seed(3));
  ReplayRing ring;

  Introduction introduction(std::int64_t time) const {
    Introduction i;
    i.server = 77;
    i.attempt = 5;
    i.sender = sender.public_key();
    i.recipient = receiver.public_key();
    i.time = static_cast<std::uint64_t>(time);
    i.ticket = seed(9);
    i.body = IntroductionBody::Declined{};
    return i;
  }

  // The box key is the receiver's whatever i.recipient says, so a wrongly addressed introduction
  // still decrypts and is refused for its address.
  Bytes seal(const Introduction& i, const SigningKey& key) const {
    auto sealed = seal_introduction(i, key, receiver_box.public_key().bytes);
    EXPECT_TRUE(sealed) << sealed.error().message;
    return sealed ? *sealed : Bytes{};
  }

  // An empty string stands for acceptance; otherwise the refusal's message comes back.
  std::string open(ByteSpan sealed) {
    auto opened = open_introduction(ring, receiver.public_key(), receiver_box, sealed, kNow);
    return opened ? "" : opened.error().message;
  }
};

TEST_F(IntroductionsTest, TimeAddressingAndSignatureAreChecked) {
  const SigningKey stranger = SigningKey::from_seed(seed(4));
  struct Row {
    const char* name;
    std::function<void(Introduction&)> change;
    bool sign_as_stranger;
    std::string expected;
  };
  // The limit of 60,000 ms is inclusive in both directions. In the row from ourselves the
  // signature does not match the named sender either, yet a stale introduction is expected, so the
  // fields are checked before the signature.
  const std::vector<Row> rows = {
      {"60,000 ms ahead", [](Introduction& i) { i.time = kNow + 60'000; }, false, ""},
      {"60,000 ms behind", [](Introduction& i) { i.time = kNow - 60'000; }, false, ""},
      {"60,001 ms ahead", [](Introduction& i) { i.time = kNow + 60'001; }, false, "Stale introduction"},
      {"60,001 ms behind", [](Introduction& i) { i.time = kNow - 60'001; }, false, "Stale introduction"},
      {"a time past the signed range", [](Introduction& i) { i.time = UINT64_MAX; }, false, "Stale introduction"},
      {"for another device", [&](Introduction& i) { i.recipient = stranger.public_key(); }, false, "Stale introduction"},
      {"from ourselves", [&](Introduction& i) { i.sender = receiver.public_key(); }, false, "Stale introduction"},
      {"no server", [](Introduction& i) { i.server = 0; }, false, "Stale introduction"},
      {"no rendezvous key", [](Introduction& i) { i.ticket = Bytes32{}; }, false, "Stale introduction"},
      {"signed by someone else", [](Introduction&) {}, true, std::string(kInvalidSignature)},
  };
  for (const Row& row : rows) {
    Introduction i = introduction(kNow);
    row.change(i);
    EXPECT_EQ(open(seal(i, row.sign_as_stranger ? stranger : sender)), row.expected) << row.name;
  }
  // Only the two accepted ones are remembered.
  EXPECT_EQ(ring.size(), 2u);
}

TEST_F(IntroductionsTest, ARepeatOrAnAlteredSealIsRefused) {
  const Bytes sealed = seal(introduction(kNow), sender);
  EXPECT_EQ(open(sealed), "");
  EXPECT_EQ(open(sealed), "Duplicate introduction");

  Bytes altered = seal(introduction(kNow + 1), sender);
  // One flipped bit breaks the box's authentication. The later time makes this a new introduction,
  // so it cannot be refused as a repeat.
  altered[altered.size() / 2] ^= 0x01;
  EXPECT_EQ(open(altered), "Invalid sealed introduction");
  EXPECT_EQ(ring.size(), 1u);

  // Something that decodes but has a byte after the record.
  const SignedIntroduction signed_i = Introduction::sign(kLabelIntroduction, introduction(kNow + 2), sender);
  Bytes padded = encode_introduction(signed_i);
  padded.push_back(0);
  // The box itself is sound, so it opens and the refusal has to come from decoding the trailing
  // byte.
  const auto boxed = seal_box(receiver_box.public_key(), padded);
  ASSERT_TRUE(boxed);
  EXPECT_NE(open(*boxed), "");
  EXPECT_EQ(ring.size(), 1u);
}

TEST_F(IntroductionsTest, TheRingForgetsTheOldestBeyondItsSize) {
  ReplayRing small;
  for (std::size_t i = 0; i <= kReplayRingSize; ++i) {
    Id16 id{};
    // Two bytes keep the identifiers distinct past 256: 300 becomes 44 and 1. The loop adds one
    // more than fits, so the first, with i = 0, has to go.
    id[0] = static_cast<std::uint8_t>(i);
    id[1] = static_cast<std::uint8_t>(i >> 8);
    small.add(id);
  }
  EXPECT_EQ(small.size(), kReplayRingSize);
  EXPECT_FALSE(small.contains(Id16{}));
  Id16 newest{};
  newest[0] = static_cast<std::uint8_t>(kReplayRingSize);
  newest[1] = static_cast<std::uint8_t>(kReplayRingSize >> 8);
  EXPECT_TRUE(small.contains(newest));
}

TEST_F(IntroductionsTest, ASignalLargerThanTheMailboxTakesIsNeverMade) {
  // The answer's text is sized so that the sealed signal is exactly at the limit, then one over.
  Introduction i = introduction(kNow);
  i.body = IntroductionBody::Answer{std::string(20'000, 'a')};
  const std::size_t base = seal(i, sender).size();
  // One more character of text adds one byte to the seal. With a base 500 bytes under the limit,
  // for example, 20,500 characters land exactly on it. The subtraction is unsigned and needs the
  // base to be no larger than the limit.
  const std::size_t room = kMaxSealedSignalBytes - base;
  i.body = IntroductionBody::Answer{std::string(20'000 + room, 'a')};
  const auto at_limit = seal_introduction(i, sender, receiver_box.public_key().bytes);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->size(), kMaxSealedSignalBytes);
  i.body = IntroductionBody::Answer{std::string(20'001 + room, 'a')};
  const auto over = seal_introduction(i, sender, receiver_box.public_key().bytes);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Connection description too large");

  EXPECT_EQ(seal_introduction(i, sender, Bytes32{}).error().message,
            "Ask the owner for an updated invitation");
}

}  // namespace
}  // namespace qv
