// What the decoder refuses before and after a frame reaches the codec.
#include "media/video/video_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/video/encoder_slot.h"
#include "media/video/h264_sizes.h"
#include "media/video/test_pattern.h"
#include "media/video/vp8/vp8_header.h"

namespace qv {
namespace {

// A few frames of one slot, encoded once for the tests of this file.
std::vector<EncodedFrame> encode_stream(std::uint8_t level, bool vp8, std::uint32_t width,
                                        std::uint32_t height, int count) {
  auto slot = EncoderSlot::create(level, true, vp8);
  EXPECT_TRUE(slot);
  std::vector<EncodedFrame> frames;
  BgraFrame source;
  for (int i = 0; i < count; ++i) {
    test_pattern(width, height, static_cast<std::uint64_t>(i), source);
    auto encoded = slot->encode(source, 5, i * 40, i == 0);
    EXPECT_TRUE(encoded && encoded->has_value());
    frames.push_back(**encoded);
  }
  return frames;
}

ReceivedFrame received(const EncodedFrame& frame) {
  return ReceivedFrame{frame.data, frame.broadcast_id, frame.counter, frame.keyframe, frame.vp8,
                       frame.level};
}

std::string outcome(const Result<std::optional<RgbaPicture>>& result) {
  if (!result) return result.error().message;
  return *result ? "picture" : "nothing";
}

TEST(VideoDecoder, DeltaFramesFollowTheirPredecessorOrWaitForAKeyFrame) {
  const std::vector<EncodedFrame> h264 = encode_stream(1, false, 320, 180, 6);
  const std::vector<EncodedFrame> vp8 = encode_stream(1, true, 320, 180, 3);
  struct Step {
    const EncodedFrame* frame;
    std::string expected;
  };
  // Starts with a delta frame; then 1 (key), 2, 3, then 5; then a VP8 delta after H.264
  // frames, and the VP8 key frame that switches codecs.
  const Step steps[] = {
      {&h264[1], "Waiting for a keyframe"},
      {&h264[0], "picture"},
      {&h264[1], "picture"},
      {&h264[2], "picture"},
      {&h264[4], "Waiting for a keyframe"},
      {&h264[5], "Waiting for a keyframe"},  // the state was reset: 6 no longer follows
      {&h264[0], "picture"},
      {&vp8[1], "Waiting for a keyframe"},
      {&vp8[0], "picture"},
      {&vp8[1], "picture"},
  };
  VideoDecoderState state;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(outcome(decode_video_frame(state, received(*steps[i].frame))), steps[i].expected)
        << "step " << i;
  }
  EXPECT_EQ(state.codec, DecodedCodec::Vp8);
  EXPECT_EQ(state.counter, 2u);
  EXPECT_FALSE(state.h264.has_value());
  EXPECT_TRUE(state.vp8.has_value());
}

TEST(VideoDecoder, RefusesEmptyAndOversizedFrames) {
  VideoDecoderState state;
  ReceivedFrame frame{{}, 1, 1, true, false, 0};
  EXPECT_EQ(outcome(decode_video_frame(state, frame)), "Bad frame size");
  const Bytes oversized(kMaxReceivedFrameBytes + 1, 0);
  frame.data = oversized;
  EXPECT_EQ(outcome(decode_video_frame(state, frame)), "Bad frame size");
}

Bytes vp8_key_header(std::uint32_t width, std::uint32_t height) {
  return Bytes{0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a,
               static_cast<std::uint8_t>(width & 0xff), static_cast<std::uint8_t>(width >> 8),
               static_cast<std::uint8_t>(height & 0xff), static_cast<std::uint8_t>(height >> 8)};
}

TEST(Vp8Header, ChecksVersionStartCodeAndDeclaredSize) {
  struct Case {
    Bytes bytes;
    std::uint8_t level;
    std::string expected;
  };
  Bytes bad_code = vp8_key_header(640, 360);
  bad_code[4] = 0x02;
  Bytes version_4 = vp8_key_header(640, 360);
  version_4[0] |= 0x08;
  const Case cases[] = {
      {{0x10, 0x02}, 0, "zero frame size"},
      {{0x11, 0x02, 0x00}, 0, "ok"},  // a delta frame: three bytes are enough here
      {{0x19, 0x02, 0x00}, 0, "bitstream version above 3"},
      {version_4, 0, "bitstream version above 3"},
      {Bytes{0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x80}, 0, "zero frame size"},
      {bad_code, 0, "bad keyframe start code"},
      {vp8_key_header(0, 360), 0, "zero frame size"},
      {vp8_key_header(640, 0x4000), 0, "zero frame size"},  // only scaling bits set
      {vp8_key_header(1920, 1080), 0, "Unexpected VP8 keyframe size"},
      {vp8_key_header(720, 1280), 0, "ok"},  // portrait fits the rotated box
      {vp8_key_header(1280, 720), 0, "ok"},
      {vp8_key_header(1280, 720), 1, "Unexpected VP8 keyframe size"},
      {vp8_key_header(426, 240), 2, "ok"},
      {vp8_key_header(428, 240), 2, "Unexpected VP8 keyframe size"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto header = check_vp8_header(cases[i].bytes, cases[i].level);
    EXPECT_EQ(header ? std::string("ok") : header.error().message, cases[i].expected)
        << "case " << i;
  }
}

TEST(VideoDecoder, H264ParameterSetsBeyondTheLevelNeverReachTheDecoder) {
  struct Case {
    std::uint32_t width, height;
    std::uint8_t encoded_level, decoded_level;
    std::string expected;
  };
  const Case cases[] = {
      {1280, 720, 0, 0, "picture"},
      {720, 1280, 0, 0, "picture"},  // portrait
      {1920, 1080, 0, 0, "Unexpected stream resolution"},
      {640, 360, 1, 1, "picture"},  // coded as 640 × 368, cropped to 360
      {1280, 720, 0, 1, "Unexpected stream resolution"},
      {640, 360, 1, 2, "Unexpected stream resolution"},
  };
  for (const Case& c : cases) {
    H264Encoder encoder = *H264Encoder::create(H264Settings{c.encoded_level, true, 1});
    BgraFrame source;
    test_pattern(c.width, c.height, 0, source);
    I420Picture picture;
    bgra_to_i420(source, picture);
    auto encoded = encoder.encode(picture, 0);
    ASSERT_TRUE(encoded && encoded->has_value());
    VideoDecoderState state;
    const ReceivedFrame frame{(*encoded)->data, 1, 1, true, false, c.decoded_level};
    EXPECT_EQ(outcome(decode_video_frame(state, frame)), c.expected)
        << c.width << "x" << c.height << " at level " << int{c.decoded_level};
    // The refusal comes from the parameter set, before the decoder made anything.
    if (c.expected != "picture") {
      EXPECT_FALSE(state.h264.has_value());
    }
  }
}

TEST(H264Sizes, UnreadableParameterSetsAreRefused) {
  // A parameter set NAL cut after its profile byte.
  const Bytes cut = {0, 0, 0, 1, 0x67, 0x42};
  EXPECT_FALSE(check_h264_sizes(cut, 0));
  // Bytes before the first start code could hide a parameter set from the check.
  const Bytes hidden = {0x67, 0x42, 0xc0, 0x1f, 0, 0, 0, 1, 0x65, 0x88};
  EXPECT_FALSE(check_h264_sizes(hidden, 0));
  // A frame without any parameter set passes: the decoder has nothing new to allocate for.
  const Bytes slice_only = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  EXPECT_TRUE(check_h264_sizes(slice_only, 0));
  // Width in macroblocks far beyond the box (Exp-Golomb 200 - 1), as a real SPS would say it.
  H264Encoder encoder = *H264Encoder::create(H264Settings{0, true, 1});
  BgraFrame source;
  test_pattern(3200, 64, 0, source);
  I420Picture picture;
  bgra_to_i420(source, picture);
  auto encoded = encoder.encode(picture, 0);
  ASSERT_TRUE(encoded && encoded->has_value());
  auto refused = check_h264_sizes((*encoded)->data, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unexpected stream resolution");
}

}  // namespace
}  // namespace qv
