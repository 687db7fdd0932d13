// Each encoder slot against the decoder: a moving picture goes through and comes back whole.
#include "media/video/encoder_slot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "media/video/test_pattern.h"
#include "media/video/video_decoder.h"
#include "media/video/video_level.h"
#include "picture_quality.h"

namespace qv {
namespace {

// Drives real encoder slots with a generated moving picture and checks what comes out, both as
// frame metadata and as decoded pixels. In the round trip one slot, one decoder state and one
// scaler live through all the frames, because delta frames depend on what came before them. The
// remaining tests cover forced key frames later in a stream, the sizes pictures are fitted to, and
// frames refused for their sides or buffer length.
struct SlotCase {
  std::uint8_t slot;
  std::uint32_t width, height;  // the picture the slot sends for a 960 × 540 source
  // Floor in dB for the worst single frame, measured against the 4:2:0 reference, so it bounds the
  // codec's loss alone.
  double min_psnr;
};

class EncoderSlotRoundTrip : public ::testing::TestWithParam<SlotCase> {};

TEST_P(EncoderSlotRoundTrip, MovingPictureComesBackAtTheLevelsSize) {
  const SlotCase c = GetParam();
  const std::uint8_t level = slot_level(c.slot);
  auto slot = EncoderSlot::create(level, /*screen_content=*/true, slot_is_vp8(c.slot));
  ASSERT_TRUE(slot) << slot.error().message;
  // Kept outside the loop: only frame 0 is a key frame, and a delta frame decodes only right after
  // its predecessor.
  VideoDecoderState decoder;
  FrameScaler scaler;
  BgraFrame source;
  double worst = 1e9;
  double total = 0;
  double total_rgb = 0;  // against the captured pixels, chroma subsampling included
  std::size_t bytes = 0;
  constexpr int kFrames = 12;
  for (int i = 0; i < kFrames; ++i) {
    test_pattern(960, 540, static_cast<std::uint64_t>(i), source);
    auto encoded = slot->encode(source, 77, i * 33, /*forced=*/i == 0);
    ASSERT_TRUE(encoded) << encoded.error().message;
    // A successful encode may still carry no frame; here each of the 12 inputs must give one, or
    // the counter check below would drift.
    ASSERT_TRUE(encoded->has_value()) << "frame " << i;
    const EncodedFrame& frame = **encoded;
    bytes += frame.data.size();
    EXPECT_EQ(frame.counter, static_cast<std::uint64_t>(i + 1));
    EXPECT_EQ(frame.keyframe, i == 0) << "frame " << i;
    EXPECT_EQ(frame.vp8, slot_is_vp8(c.slot));
    EXPECT_EQ(frame.level, level);
    EXPECT_EQ(frame.broadcast_id, 77u);

    auto picture = decode_video_frame(
        decoder, ReceivedFrame{frame.data, 77, frame.counter, frame.keyframe, frame.vp8, level});
    ASSERT_TRUE(picture) << picture.error().message;
    ASSERT_TRUE(picture->has_value());
    ASSERT_EQ((*picture)->width, c.width);
    ASSERT_EQ((*picture)->height, c.height);
    // Scales the source independently of the slot, into the same level box, so that both pictures
    // have the same size for the PSNR.
    auto fitted = fit_frame(source, level_box(level).width, level_box(level).height, scaler);
    ASSERT_TRUE(fitted);
    // At level 0 the 960 × 540 source already lies inside the 1280 × 720 box, so the source itself
    // is the reference; levels 1 and 2 use the scaled picture.
    const BgraFrame& reference = (*fitted)->width == source.width ? source : **fitted;
    const double quality = test::psnr(test::through_i420(reference), **picture);
    worst = std::min(worst, quality);
    total += quality;
    total_rgb += test::psnr(reference, **picture);
  }
  std::printf(
      "slot %u (%s, level %u): codec PSNR mean %.1f dB, lowest %.1f dB; against the captured "
      "pixels %.1f dB (%d frames, %zu bytes a frame)\n",
      c.slot, slot_is_vp8(c.slot) ? "VP8" : "H.264", level, total / kFrames, worst,
      total_rgb / kFrames, kFrames, bytes / kFrames);
  RecordProperty("lowest_psnr_db", std::to_string(worst));
  // The lowest frame is tested, not the mean, so one broken delta frame cannot hide behind eleven
  // good ones. The RGB figure is only printed.
  EXPECT_GT(worst, c.min_psnr);
}

INSTANTIATE_TEST_SUITE_P(AllSlots, EncoderSlotRoundTrip,
                         ::testing::Values(SlotCase{0, 960, 540, 30}, SlotCase{1, 640, 360, 27},
                                           SlotCase{2, 426, 240, 25}, SlotCase{3, 960, 540, 30},
                                           SlotCase{4, 640, 360, 27}, SlotCase{5, 426, 240, 25}));

TEST(EncoderSlot, ForcedFrameLaterInTheStreamIsAKeyFrame) {
  for (const bool vp8 : {false, true}) {
    auto slot = EncoderSlot::create(1, true, vp8);
    ASSERT_TRUE(slot);
    BgraFrame source;
    std::vector<bool> keys;
    for (int i = 0; i < 5; ++i) {
      test_pattern(640, 360, static_cast<std::uint64_t>(i), source);
      // Forcing frame 3 alone shows that the request holds for one frame: frame 4 must be a delta
      // again.
      auto encoded = slot->encode(source, 1, i * 70, i == 0 || i == 3);
      ASSERT_TRUE(encoded && encoded->has_value());
      keys.push_back((*encoded)->keyframe);
    }
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false})) << "vp8 " << vp8;
  }
}

TEST(EncoderSlot, RefusesFramesItCannotFit) {
  auto slot = EncoderSlot::create(0, true, false);
  ASSERT_TRUE(slot);
  // The buffer has exactly 15 × 100 × 4 = 6000 bytes, so the side of 15 is the only reason left to
  // refuse it.
  BgraFrame tiny{15, 100, Bytes(15 * 100 * 4)};
  auto encoded = slot->encode(tiny, 1, 0, true);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message, "Invalid frame");
}

struct FitCase {
  std::uint32_t width, height;
  std::uint8_t level;
  std::uint32_t fitted_width, fitted_height;
};

TEST(FitFrame, FitsIntoTheLevelsBoxWithEvenSides) {
  // One scale serves both sides, so the tighter one decides: 1281 × 721 shrinks by 720 / 721 to
  // about 1279.2 × 720, which becomes 1280 × 720. Rounding to even may add a pixel, as 301 to 302
  // shows.
  const FitCase cases[] = {
      {1920, 1080, 1, 640, 360},  // a full-HD screen for a Mobile viewer
      {1080, 1920, 0, 720, 1280}, // portrait fits the rotated box
      {1281, 721, 0, 1280, 720},  // one pixel over
      {1280, 720, 0, 1280, 720},  // already fits: never enlarged
      {301, 201, 0, 302, 202},    // odd sides round to even
      {1920, 1080, 2, 426, 240},
  };
  for (const FitCase& c : cases) {
    // The pixel values do not matter here but the length does: a buffer that disagrees with the
    // sides is refused.
    const BgraFrame frame{c.width, c.height, Bytes(std::size_t{c.width} * c.height * 4)};
    const LevelBox box = level_box(c.level);
    auto size = fitted_size(frame, box.width, box.height);
    ASSERT_TRUE(size) << c.width << "x" << c.height;
    EXPECT_EQ(size->width, c.fitted_width) << c.width << "x" << c.height;
    EXPECT_EQ(size->height, c.fitted_height) << c.width << "x" << c.height;
  }
  FrameScaler scaler;
  // One uniform value survives any averaging, so the first byte can be checked without knowing the
  // scaler's filter.
  const BgraFrame big{1920, 1080, Bytes(1920 * 1080 * 4, 0x80)};
  auto fitted = fit_frame(big, 640, 360, scaler);
  ASSERT_TRUE(fitted);
  EXPECT_EQ((*fitted)->width, 640u);
  EXPECT_TRUE((*fitted)->well_formed());
  EXPECT_EQ((*fitted)->pixels[0], 0x80);
}

TEST(FitFrame, RefusesBadFrames) {
  // Each entry breaks one rule: a side of 15 either way round, a side of 16385, and a buffer of
  // 39,999 bytes where 40,000 are needed.
  const BgraFrame bad[] = {
      {15, 100, Bytes(15 * 100 * 4)},
      {100, 15, Bytes(100 * 15 * 4)},
      {16385, 16, Bytes(std::size_t{16385} * 16 * 4)},
      {100, 100, Bytes(100 * 100 * 4 - 1)},
  };
  for (const BgraFrame& frame : bad) {
    auto size = fitted_size(frame, 1280, 720);
    ASSERT_FALSE(size) << frame.width << "x" << frame.height;
    EXPECT_EQ(size.error().message, "Invalid frame");
  }
}

}  // namespace
}  // namespace qv
