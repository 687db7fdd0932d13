/*
 * Fixes the byte layout of voice and video packets, the errors for malformed ones, and the values
 * of some video quality presets. Packets are encoded, compared with literal bytes and read back.
 */
#include <gtest/gtest.h>

#include "model/media_packets.h"
#include "support/hex.h"

namespace qv {
namespace {

using test::hex;

TEST(VoicePacket, LayoutAndTrailingBytes) {
  const VoicePacket packet{5, 300, hex("AA BB")};
  EXPECT_EQ(encode_voice_frame(packet), hex("05 AC 02 02 AA BB"));
  // The length byte 02 decides where the voice data ends. The two 77 bytes behind it are ignored
  // rather than refused, unlike in the whole-reply mailbox reader.
  auto decoded = read_voice_frame(hex("05 AC 02 02 AA BB 77 77"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, packet);
}

TEST(VoicePacket, Refusals) {
  // The length says three bytes but two follow.
  EXPECT_EQ(read_voice_frame(hex("05 AC 02 03 AA BB")).error().kind,
            DecodeErrorKind::UnexpectedEnd);
  // A sequence of more than five bytes, or with a fifth byte above 0x0F.
  EXPECT_EQ(read_voice_frame(hex("05 FF FF FF FF 10 00")).error().kind,
            DecodeErrorKind::BadVarint);
  EXPECT_EQ(read_voice_frame(hex("05 FF FF FF FF 8F 00")).error().kind,
            DecodeErrorKind::BadVarint);
}

TEST(VideoPacket, DecodesAsH264AndReencodesToTheSameBytes) {
  // The eight bytes are sequence 09, then 01, the bool 01, the quality 02, the length 03 and three
  // data bytes. The closing true has no byte of its own.
  VideoPacket packet{9, 1, true, VideoQuality::Saver, hex("01 02 03"), true};
  const Bytes bytes = encode_video_frame(packet);
  EXPECT_EQ(bytes, hex("09 01 01 02 03 01 02 03"));
  auto decoded = read_video_frame(bytes);
  ASSERT_TRUE(decoded);
  // The codec flag does not travel in the packet, so a reader gets false whatever the sender had
  // set. That is why bytes are compared after the second encoding and not the packets.
  EXPECT_FALSE(decoded->vp8);
  EXPECT_EQ(encode_video_frame(*decoded), bytes);
}

TEST(VideoPacket, Refusals) {
  // Quality 03 is one past Saver, which is 02. The next row has 02 where a bool must be 00 or 01,
  // and the last one stops before the quality.
  EXPECT_EQ(read_video_frame(hex("09 01 01 03 00")).error().kind, DecodeErrorKind::Custom);
  EXPECT_EQ(read_video_frame(hex("09 01 02 00 00")).error().kind, DecodeErrorKind::BadBool);
  EXPECT_EQ(read_video_frame(hex("09 01 01")).error().kind, DecodeErrorKind::UnexpectedEnd);
}

TEST(VideoQuality, Presets) {
  EXPECT_EQ(video_quality_preset(VideoQuality::Hd).label, "HD · 720p");
  EXPECT_EQ(video_quality_preset(VideoQuality::Mobile).bits_per_second, 360'000u);
  const auto saver = video_quality_preset(VideoQuality::Saver);
  EXPECT_EQ(saver.label, "Saver · 240p");
  EXPECT_EQ(saver.width, 426u);
  EXPECT_EQ(saver.frames_per_second, 10u);
}

}  // namespace
}  // namespace qv
