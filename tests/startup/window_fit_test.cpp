/*
 * Checks the size a window starts with and the single correction made once the monitor is known.
 * The first test turns launch settings into a size; the second feeds a sequence of frame passes to
 * one call per pass and compares each request. The passes of a case share one flag, so their order
 * matters: a pass that settles the decision silences those after it.
 */
#include "startup/window_fit.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

namespace qv {

// GoogleTest finds this printer by argument-dependent lookup, which does not search the unnamed
// namespace below, so it has to stay outside it.
void PrintTo(const PointSize& size, std::ostream* out) {
  *out << size.width << " x " << size.height;
}

namespace {

TEST(WindowFitTest, InitialSizeIsTheSizeOptionElseMobileElseDefault) {
  struct Case {
    bool mobile;
    std::optional<WindowSize> size;
    PointSize expected;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, {1360, 848}},
      {true, std::nullopt, {390, 844}},
      {true, WindowSize{800, 600}, {800, 600}},
      {false, WindowSize{0, 65535}, {0, 65535}},
  };
  for (const Case& c : cases) {
    LaunchSettings settings;
    settings.mobile = c.mobile;
    settings.window_size = c.size;
    // An explicit size beats the mobile default and passes through unclamped, even with a zero
    // side.
    EXPECT_EQ(initial_window_size(settings), c.expected);
  }
}

TEST(WindowFitTest, FitsOnceToTheFirstKnownMonitor) {
  const PointSize window{1360, 848};
  const auto pass = [&](std::optional<PointSize> monitor) {
    FramePass p;
    p.monitor_size = monitor;
    p.inner_size = window;
    return p;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    const char* label;
    std::vector<FramePass> passes;
    // What each pass asks the window to become.
    std::vector<std::optional<PointSize>> requests;
  };
  FramePass maximized = pass(PointSize{1366, 768});
  maximized.maximized = true;
  // Copied from the maximized pass, so that flag is cleared to leave full screen as the sole
  // reason for no request.
  FramePass fullscreen = maximized;
  fullscreen.maximized = false;
  fullscreen.fullscreen = true;
  FramePass other_viewport = pass(PointSize{1366, 768});
  other_viewport.root_viewport = false;
  FramePass small_window = pass(PointSize{300, 300});
  small_window.inner_size = {100, 100};

  // The expected sizes leave 64 points of width and 88 of height: 1366 x 768 gives 1302 x 680. For
  // 1920 x 900 the limit is 1856 x 812, so just the height shrinks. For 300 x 300 it would be 236
  // x 212, which the 296 x 320 minimum overrides.
  const std::vector<Case> cases = {
      {"laptop monitor",
       {pass(PointSize{1366, 768}), pass(PointSize{1366, 768})},
       {PointSize{1302, 680}, std::nullopt}},
      {"tiny monitor keeps the minimum", {pass(PointSize{300, 300})}, {PointSize{296, 320}}},
      {"only the side that does not fit shrinks",
       {pass(PointSize{1920, 900})},
       {PointSize{1360, 812}}},
      {"large monitor: the window never grows, and the decision is taken",
       {pass(PointSize{2560, 1440}), pass(PointSize{1366, 768})},
       {std::nullopt, std::nullopt}},
      {"a window already below the minimum is not enlarged", {small_window}, {std::nullopt}},
      {"waits for the monitor",
       {pass(std::nullopt), pass(PointSize{0, 768}), pass(PointSize{1366, -1}),
        pass(PointSize{nan, 768}), pass(PointSize{1366, 768})},
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, PointSize{1302, 680}}},
      {"other viewports are ignored",
       {other_viewport, pass(PointSize{1366, 768})},
       {std::nullopt, PointSize{1302, 680}}},
      {"maximized is left alone for good",
       {maximized, pass(PointSize{1366, 768})},
       {std::nullopt, std::nullopt}},
      {"full screen is left alone for good",
       {fullscreen, pass(PointSize{1366, 768})},
       {std::nullopt, std::nullopt}},
      {"an endless monitor changes nothing", {pass(PointSize{infinity, infinity})}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh flag per case keeps one case's decision from suppressing the next.
    std::atomic<bool> done{false};
    ASSERT_EQ(c.passes.size(), c.requests.size());
    for (std::size_t i = 0; i < c.passes.size(); ++i) {
      EXPECT_EQ(fit_window_to_monitor(done, c.passes[i]), c.requests[i]) << "pass " << i;
    }
  }
}

}  // namespace
}  // namespace qv
