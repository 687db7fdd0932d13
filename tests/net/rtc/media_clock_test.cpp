/*
 * Checks the media clocks by feeding them tables of inputs and comparing each output. Voice times
 * advance in 20 ms steps until they drift too far from real time, video frames get numbers that
 * expose losses, and both kinds of time convert to 32-bit RTP timestamps.
 */
#include "net/rtc/media_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// Each case is the times packets were written (ms since the session began) and the media
// times they must carry.
TEST(VoiceMediaClock, KeepsTheCadenceWithin200Ms) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> written;
    std::vector<std::int64_t> media;
  };
  const std::vector<Case> cases = {
      {"the first packet takes the real time", {1'234}, {1'234}},
      {"a burst is spread 20 ms apart", {100, 101, 102, 103}, {100, 120, 140, 160}},
      {"late packets keep the cadence", {100, 135, 150, 199}, {100, 120, 140, 160}},
      {"199 ms later is still within", {100, 299}, {100, 120}},
      {"200 ms later starts again from the real time", {100, 300, 301}, {100, 300, 320}},
      {"a silence starts again", {0, 20, 5'000, 5'020}, {0, 20, 5'000, 5'020}},
      {"running 200 ms ahead of the real time starts again",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceMediaClock clock;
    std::vector<std::int64_t> media;
    // One clock serves the whole row, since each result depends on the one before. The 200 ms are
    // measured from the previous media time: after 100, a packet at 299 still gets 120, while one
    // at 300 restarts at 300.
    for (std::int64_t now : c.written) media.push_back(clock.next(now));
    EXPECT_EQ(media, c.media);
  }
}

TEST(VideoFrameCounter, AGapBeforeAFrameThatIsNoKeyFrameTakesOneNumberMore) {
  struct Frame {
    bool contiguous;
    bool key;
    std::uint64_t number;
  };
  // The third frame follows a gap and is no key frame, so it takes 4 and number 3 stays unused.
  // The key frame after the next gap simply takes 5.
  const std::vector<Frame> frames = {
      {false, true, 1}, {true, false, 2},  {false, false, 4}, {false, true, 5},
      {true, true, 6},  {false, false, 8}, {true, false, 9},
  };
  VideoFrameCounter counter;
  for (const Frame& f : frames) EXPECT_EQ(counter.next(f.contiguous, f.key), f.number);
}

TEST(MediaClocks, RtpTimestampsOnEachClockWrap) {
  EXPECT_EQ(voice_rtp_timestamp(20), 960u);
  EXPECT_EQ(video_rtp_timestamp(1'000'000), 90'000u);
  // 11 µs is 0.99 of a 90 kHz tick and rounds down to 0; 12 µs is 1.08 and gives 1.
  EXPECT_EQ(video_rtp_timestamp(11), 0u);
  EXPECT_EQ(video_rtp_timestamp(12), 1u);
  // 2^32 ticks of 48 kHz is about 24.9 hours: the stamp wraps and goes on.
  const std::int64_t wrap_ms = (std::int64_t{1} << 32) / 48;
  // wrap_ms is 89,478,485, whose stamp lies 16 ticks below 2^32. The next one is 32 ticks past the
  // wrap, and unsigned subtraction still yields 48.
  EXPECT_EQ(voice_rtp_timestamp(wrap_ms + 1) - voice_rtp_timestamp(wrap_ms), 48u);
}

}  // namespace
}  // namespace qv
