// The stream viewer's sizes and labels.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ui/panels/stream_viewer.h"

namespace qv {
namespace {

// Each level in the list adds its own bitrate to the target: level 0 counts 1.80 Mbps, level 1 360
// kbps and level 2 175 kbps. So {1, 2, 2} gives 360 + 175 + 175 = 710 kbps. The target needs a
// width of at least 335, and a NaN width drops it as well.
TEST(StreamViewer, ViewerCountAndTargetBitrate) {
  struct Case {
    std::vector<std::uint8_t> levels;
    float width;
    const char* label;
  };
  const Case cases[] = {
      {{2}, 400, "1 viewer  \u00B7  175 kbps target"},
      {{0, 1}, 400, "2 viewers  \u00B7  2.16 Mbps target"},
      {{0, 0}, 335, "2 viewers  \u00B7  3.60 Mbps target"},
      {{1, 2, 2}, 400, "3 viewers  \u00B7  710 kbps target"},
      {{}, 400, "0 viewers"},
      {{0, 1}, 334, "2 viewers"},  // too narrow for the target
      {{2}, std::nanf(""), "1 viewer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(viewer_label(c.levels, c.width), c.label) << c.label;
  }
}

// The height is width × th / tw, held between 46 and m, where m is the pane height less 68 but at
// least 62. For 500 and 400 that is 400 × 720 / 1280 = 225, under m = 432.
TEST(StreamViewer, VideoAreaFollowsTheFrameWithinItsLimits) {
  struct Case {
    float pane_height;
    float width;
    int tw, th;
    float height;
  };
  const Case cases[] = {
      {500, 400, 1280, 720, 225},  // the frame's own shape
      {100, 400, 1280, 720, 62},   // m floors at 62
      {100, 60, 1280, 720, 46},    // never below 46
      {500, 400, 0, 0, 225},       // 16:9 before the first frame
      {300, 400, 720, 1280, 232},  // a tall frame fills m = 300 − 68
      {500, 0, 1280, 720, 46},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(stream_video_height(c.pane_height, c.width, c.tw, c.th), c.height)
        << c.pane_height << " " << c.width;
  }
  // A NaN width ends at the upper limit, 500 − 68, not as a NaN height.
  EXPECT_FLOAT_EQ(stream_video_height(500, std::nanf(""), 1280, 720), 432);

  // The smaller of the two scales wins and the spare space is halved: (300 − 225) / 2 = 37.5.
  const Box fitted = fit_frame({0, 0, 400, 300}, 1280, 720);
  EXPECT_FLOAT_EQ(fitted.width(), 400);
  EXPECT_FLOAT_EQ(fitted.height(), 225);
  EXPECT_FLOAT_EQ(fitted.y0, 37.5f);
  const Box tall = fit_frame({0, 0, 400, 300}, 300, 600);
  EXPECT_FLOAT_EQ(tall.height(), 300);
  EXPECT_FLOAT_EQ(tall.x0, 125);
}

}  // namespace
}  // namespace qv
