/*
 * Checks the frame rules with plain values: sizes, flags and instants are passed in, so no window
 * is opened and no clock is read. Many inputs sit on both sides of a limit, so a limit that moves
 * by one point or one millisecond fails.
 */
#include "ui/mod/frame_rules.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using std::chrono::milliseconds;

TEST(FrameRulesTest, CompactFollowsTheWindowSizeAndWhatTheUserIsDoing) {
  struct Case {
    bool mobile;
    float width, height;
    bool in_media;
    bool compact;
  };
  // At 1360 wide, the tallest compact height is 526 without media and 562 with it, so 540 gives
  // both answers. The last row is compact through `mobile` alone.
  const Case cases[] = {
      {false, 933, 800, false, true},  {false, 934, 800, false, false},
      {false, 1360, 540, false, false}, {false, 1360, 540, true, true},
      {false, 1360, 526, false, true}, {false, 1360, 527, false, false},
      {false, 1360, 562, true, true},  {false, 1360, 563, true, false},
      {true, 1360, 848, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " media " << c.in_media);
    EXPECT_EQ(is_compact(c.mobile, c.width, c.height, c.in_media), c.compact);
  }
}

TEST(FrameRulesTest, RepaintDelayIsTheEarliestOfWhatWaits) {
  const Instant now{std::chrono::seconds(100)};
  struct Case {
    const char* name;
    RepaintInputs inputs;
    milliseconds delay;
  };
  // The 4.9 s notice has 5000 - 4900 = 100 ms left, which beats the save's 260. An expired one
  // must not give a delay of zero or less.
  const Case cases[] = {
      {"idle", {}, milliseconds(15'000)},
      {"a save waits", {true, std::nullopt, false}, milliseconds(260)},
      {"a notice shown 4 s ago", {false, now - std::chrono::seconds(4), false}, milliseconds(1000)},
      {"a notice shown 4.9 s ago with a save waiting",
       {true, now - milliseconds(4900), false}, milliseconds(100)},
      {"an expired notice", {false, now - std::chrono::seconds(6), false}, milliseconds(15'000)},
      {"busy", {false, std::nullopt, true}, milliseconds(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repaint_delay(c.inputs, now), c.delay);
  }
}

TEST(FrameRulesTest, NoticesShowForFiveSeconds) {
  const Instant set{std::chrono::seconds(10)};
  EXPECT_TRUE(notice_visible(set, set + milliseconds(4999)));
  EXPECT_FALSE(notice_visible(set, set + milliseconds(5000)));
}

TEST(FrameRulesTest, DialogWidthStaysBetween205And430) {
  // Window width less 61, then clamped: 300 gives 239, 266 lands on 205, and 200 would give 139.
  EXPECT_EQ(modal_width(300), 239);
  EXPECT_EQ(modal_width(266), 205);
  EXPECT_EQ(modal_width(200), 205);
  EXPECT_EQ(modal_width(1360), 430);
}

}  // namespace
}  // namespace qv
