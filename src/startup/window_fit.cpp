#include "startup/window_fit.h"

#include <cmath>

namespace qv {

namespace {

// Room left around the window on a small monitor: the taskbar, the title bar and the frame.
constexpr float kMonitorMarginWidth = 64;
constexpr float kMonitorMarginHeight = 88;

}  // namespace

PointSize initial_window_size(const LaunchSettings& settings) {
  if (settings.window_size) {
    return PointSize{static_cast<float>(settings.window_size->width),
                     static_cast<float>(settings.window_size->height)};
  }
  return settings.mobile ? kMobileWindowSize : kDefaultWindowSize;
}

PointSize fitted_window_size(PointSize monitor_size, PointSize inner_size) {
  const float limit_width =
      std::fmax(monitor_size.width - kMonitorMarginWidth, kMinimumWindowSize.width);
  const float limit_height =
      std::fmax(monitor_size.height - kMonitorMarginHeight, kMinimumWindowSize.height);
  // fmax and fmin pass over a side that is not a number, so a size the toolkit could not tell
  // us never becomes the target, and a missing limit leaves the current side as it is.
  return PointSize{std::fmin(inner_size.width, limit_width),
                   std::fmin(inner_size.height, limit_height)};
}

std::optional<PointSize> fit_window_to_monitor(std::atomic<bool>& done, const FramePass& pass) {
  if (done.load() || !pass.root_viewport) return std::nullopt;
  // The toolkit reports no monitor, or a zero one, during the first passes on some systems;
  // a later pass will know. Written so that a side that is not a number also waits.
  if (!pass.monitor_size || !(pass.monitor_size->width > 0) || !(pass.monitor_size->height > 0)) {
    return std::nullopt;
  }
  // exchange, so that of two passes racing here only one decides.
  if (done.exchange(true)) return std::nullopt;
  // The user chose that state; shrinking would fight them.
  if (pass.maximized || pass.fullscreen) return std::nullopt;

  const PointSize target = fitted_window_size(*pass.monitor_size, pass.inner_size);
  if (target == pass.inner_size) return std::nullopt;
  return target;
}

}  // namespace qv
