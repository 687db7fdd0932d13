// The capture sink under a clock that moves only when told: key-frame spacing, pacing per
// slot, change detection and a full frame channel.
#include "media/video/capture_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/video/test_pattern.h"
#include "media/video/video_worker.h"
#include "support/manual_clock.h"

namespace qv {
namespace {

using std::chrono::milliseconds;

class CaptureSinkTest : public ::testing::Test {
 protected:
  void make_sink(bool detect_changes, std::size_t frame_capacity = 64) {
    auto [preview_tx, preview_rx] = BoundedQueue<BgraFrame>::make(kPreviewChannelCapacity);
    auto [frame_tx, frame_rx] = BoundedQueue<EncodedFrame>::make(frame_capacity);
    previews_ = std::move(preview_rx);
    frames_ = std::move(frame_rx);
    controls_->keyframe_request = false;  // each test says when it wants one
    sink_ = std::make_unique<CaptureSink>(clock_, clock_.now(),
                                          CaptureSinkSettings{9, detect_changes, true},
                                          controls_, std::move(preview_tx), std::move(frame_tx));
  }
  // Feeds one frame (the moving pattern's `picture`), then moves the clock by `step`.
  void feed(std::uint64_t picture, milliseconds step = milliseconds(0)) {
    test_pattern(64, 36, picture, frame_);
    ASSERT_TRUE(sink_->on_frame(frame_));
    clock_.advance(step);
  }
  std::vector<EncodedFrame> drain() {
    std::vector<EncodedFrame> out;
    while (auto frame = frames_.try_pop()) out.push_back(std::move(*frame));
    return out;
  }

  ManualClock clock_{1'000'000};
  std::shared_ptr<VideoControls> controls_ = std::make_shared<VideoControls>();
  QueueReceiver<BgraFrame> previews_;
  QueueReceiver<EncodedFrame> frames_;
  std::unique_ptr<CaptureSink> sink_;
  BgraFrame frame_;
};

TEST_F(CaptureSinkTest, KeyFrameRequestsAreHonouredAtMostEvery350Ms) {
  make_sink(false);
  controls_->slot_mask = 0x01;
  controls_->keyframe_request = true;
  feed(0, milliseconds(100));  // forced: the first frame
  controls_->keyframe_request = true;
  // A second request 100 ms later waits; frames every 50 ms until it is honoured.
  std::vector<bool> keys;
  for (int i = 1; i <= 6; ++i) feed(static_cast<std::uint64_t>(i), milliseconds(50));
  for (const EncodedFrame& frame : drain()) keys.push_back(frame.keyframe);
  // t = 0 key; 100, 150, 200, 250, 300 not; at 350 the waiting request is honoured.
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, false, false, false, true}));
  EXPECT_FALSE(controls_->keyframe_request.load());
}

TEST_F(CaptureSinkTest, EachSlotKeepsItsLevelsSpacing) {
  make_sink(false);
  controls_->slot_mask = 0x07;  // H.264 at all three levels
  for (int i = 0; i < 20; ++i) feed(static_cast<std::uint64_t>(i), milliseconds(10));
  std::size_t per_level[3] = {0, 0, 0};
  for (const EncodedFrame& frame : drain()) ++per_level[frame.level];
  // 200 ms of frames 10 ms apart: every 40 ms at level 0 (31 ms spacing), every 70 ms at
  // level 1 (63 ms), every 100 ms at level 2 (95 ms).
  EXPECT_EQ(per_level[0], 5u);
  EXPECT_EQ(per_level[1], 3u);
  EXPECT_EQ(per_level[2], 2u);
}

TEST_F(CaptureSinkTest, SlotsFollowTheMask) {
  make_sink(false);
  controls_->slot_mask = 0x09;  // H.264 and VP8 at level 0
  controls_->keyframe_request = true;
  feed(0, milliseconds(40));
  feed(1, milliseconds(40));
  std::vector<EncodedFrame> frames = drain();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_NE(sink_->slot(0), nullptr);
  EXPECT_NE(sink_->slot(3), nullptr);
  controls_->slot_mask = 0x01;
  feed(2, milliseconds(40));
  EXPECT_EQ(sink_->slot(3), nullptr);  // dropped at the next frame
  frames = drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FALSE(frames[0].vp8);
  // Asked for again, the VP8 slot starts over: counter 1, a key frame.
  controls_->slot_mask = 0x09;
  feed(3, milliseconds(40));
  frames = drain();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[1].vp8);
  EXPECT_EQ(frames[1].counter, 1u);
  EXPECT_TRUE(frames[1].keyframe);
  EXPECT_EQ(frames[0].counter, 4u);
}

TEST_F(CaptureSinkTest, AnUnchangedPictureIsEncodedOnceASecond) {
  make_sink(true);
  controls_->slot_mask = 0x01;
  controls_->keyframe_request = true;
  // The same picture every 100 ms for 2.5 s.
  for (int i = 0; i < 25; ++i) feed(7, milliseconds(100));
  EXPECT_EQ(drain().size(), 3u);  // at 0, 1 s and 2 s
  EXPECT_TRUE(sink_->still());
  // A key-frame request is encoded at once even though nothing changed.
  controls_->keyframe_request = true;
  feed(7, milliseconds(100));
  std::vector<EncodedFrame> frames = drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].keyframe);
  // A change is encoded at once and ends the stillness.
  feed(8);
  EXPECT_EQ(drain().size(), 1u);
  EXPECT_FALSE(sink_->still());
}

TEST_F(CaptureSinkTest, AFullFrameChannelDropsTheFrameAndAsksForAKeyFrame) {
  make_sink(false, /*frame_capacity=*/1);
  controls_->slot_mask = 0x01;
  controls_->keyframe_request = true;
  feed(0, milliseconds(40));
  feed(1, milliseconds(400));  // the worker has not taken frame 1: frame 2 is dropped
  EXPECT_TRUE(controls_->keyframe_request.load());
  ASSERT_EQ(drain().size(), 1u);
  feed(2, milliseconds(40));
  std::vector<EncodedFrame> frames = drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].keyframe);
  EXPECT_EQ(frames[0].counter, 3u);  // the dropped frame was counted: the viewer sees a gap
}

TEST_F(CaptureSinkTest, PreviewsAreSmallAndSpaced) {
  make_sink(false);
  feed(0, milliseconds(40));
  auto preview = previews_.try_pop();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 64u);  // already small: never enlarged
  feed(1, milliseconds(40));       // 40 ms later: too soon
  EXPECT_FALSE(previews_.try_pop());
  feed(2);                         // 80 ms: still too soon
  clock_.advance(milliseconds(3));
  feed(3);
  EXPECT_TRUE(previews_.try_pop());
}

TEST(CapturePacing, RateFollowsTheBestWantedLevel) {
  struct Case {
    std::uint8_t mask;
    bool still;
    std::uint32_t rate;
  };
  const Case cases[] = {{0x00, false, 8},  {0x01, false, 30}, {0x08, false, 30},
                        {0x12, false, 15}, {0x04, false, 10}, {0x20, false, 10},
                        {0x01, true, 10},  {0x00, true, 8},   {0x06, false, 15}};
  for (const Case& c : cases) {
    EXPECT_EQ(capture_rate(c.mask, c.still), c.rate) << "mask " << int{c.mask};
  }
  using std::chrono::nanoseconds;
  EXPECT_EQ(pacing_delay(10, milliseconds(30)), milliseconds(70));
  EXPECT_EQ(pacing_delay(10, milliseconds(130)), nanoseconds(0));
}

}  // namespace
}  // namespace qv
