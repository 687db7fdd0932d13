/*
 * Pins the byte layout of three value types and the malformed inputs their readers refuse. The
 * tests encode with to_bytes, check the bytes or their count, and read them back with from_bytes
 * to compare whole values. Refusal cases spoil one part of an otherwise valid encoding, so the
 * error kind points at that part.
 */
#include <gtest/gtest.h>

#include "model/setting_values.h"
#include "support/hex.h"
#include "support/keys.h"

namespace qv {
namespace {

using test::hex;
using test::key_from_hex;

// Two valid points whose order differs from the order they are set in below.
const PublicKey kHigh = key_from_hex(test::kBasePointHex);
const PublicKey kLow = key_from_hex(test::kLowPointHex);

TEST(AudioSettings, DefaultBytes) {
  // 1.0f is 00 00 80 3F in little-endian order, so both float fields start at 1. The last two
  // bytes are the empty volume count and push_to_talk.
  EXPECT_EQ(to_bytes(AudioSettings{}), hex("00 00 00 00 80 3F 00 00 80 3F 00 00"));
}

TEST(AudioSettings, MemberVolumesAreWrittenInKeyOrder) {
  AudioSettings s;
  s.member_volumes[kHigh] = 0.5f;
  s.member_volumes[kLow] = 2.0f;
  s.push_to_talk = true;
  const Bytes bytes = to_bytes(s);
  Bytes expected = hex("00 00 00 00 80 3F 00 00 80 3F 02");
  expected.insert(expected.end(), kLow.bytes.begin(), kLow.bytes.end());
  for (auto b : hex("00 00 00 40")) expected.push_back(b);
  expected.insert(expected.end(), kHigh.bytes.begin(), kHigh.bytes.end());
  for (auto b : hex("00 00 00 3F 01")) expected.push_back(b);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(*from_bytes<AudioSettings>(bytes), s);
}

TEST(AudioSettings, MemberKeyThatIsNoPointFailsTheRead) {
  Bytes bytes = hex("00 00 00 00 80 3F 00 00 80 3F 01");
  const Bytes bad = hex(test::kNoPointHex);
  bytes.insert(bytes.end(), bad.begin(), bad.end());
  for (auto b : hex("00 00 00 3F 00")) bytes.push_back(b);
  EXPECT_EQ(from_bytes<AudioSettings>(bytes).error().kind, DecodeErrorKind::Custom);
}

TEST(PaneLayout, DefaultBytesAndRoundTrip) {
  EXPECT_EQ(to_bytes(PaneLayout{}), hex("01 01 01 01 01 00 00 00 00 00 00 00 01 00 00"));
  PaneLayout layout;
  layout.rects[2] = PaneRect{0.25f, 0.5f, 0.5f, 0.125f};
  layout.compact_pane = 5;
  layout.text_channel = 300;
  auto back = from_bytes<PaneLayout>(to_bytes(layout));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, layout);
}

TEST(PaneLayout, Refusals) {
  struct Case {
    const char* bytes;
    DecodeErrorKind kind;
  };
  // Counting from 0, byte 2 is a flag, byte 8 the third rect's option tag, byte 12 the pane index
  // and byte 14 another option tag. Pane 5 round-trips above, so 6 is the first index refused.
  const Case cases[] = {
      {"01 01 01 01 01 00 00 00 00 00 00 00 06 00 00", DecodeErrorKind::Custom},     // pane 6
      {"01 01 01 01 01 00 00 00 02 00 00 00 01 00 00", DecodeErrorKind::BadOption},  // 3rd rect
      {"01 01 02 01 01 00 00 00 00 00 00 00 01 00 00", DecodeErrorKind::BadBool},
      {"01 01 01 01 01 00 00 00 00 00 00 00 01 00 05", DecodeErrorKind::BadOption},
      {"01 01 01 01 01 00 00 00 00 00 00 00 01 00", DecodeErrorKind::UnexpectedEnd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(from_bytes<PaneLayout>(hex(c.bytes)).error().kind, c.kind) << c.bytes;
  }
  // Any varint form of the compact pane index is accepted.
  auto layout = from_bytes<PaneLayout>(hex("01 01 01 01 01 00 00 00 00 00 00 00 83 80 00 00 00"));
  ASSERT_TRUE(layout);
  // 83 80 00 holds 3 followed by two empty seven-bit groups, so the value is 3 although one byte
  // would do.
  EXPECT_EQ(layout->compact_pane, 3);
}

TEST(WrappedOwnerKey, EmptySealedPartIs25Bytes) {
  WrappedOwnerKey key;
  key.nonce.fill(7);
  const Bytes bytes = to_bytes(key);
  // 24 nonce bytes plus one zero length byte.
  ASSERT_EQ(bytes.size(), 25u);
  EXPECT_EQ(bytes[24], 0);
  EXPECT_EQ(*from_bytes<WrappedOwnerKey>(bytes), key);
}

}  // namespace
}  // namespace qv
