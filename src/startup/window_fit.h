// The size of the program's one window: what it opens with, and the single fit to the monitor
// once the monitor is known.
//
// The window opens at a size chosen without knowing the monitor (the toolkit tells us only after
// the first frames). On a small screen that size can run past the edges, so the first frame pass
// that knows the monitor shrinks the window to fit, once. After that the window is the user's:
// a later resize or a move to another monitor is never undone.
//
// Thread-safety: initial_window_size and fitted_window_size are pure. fit_window_to_monitor may
// be called from any thread: its once-only decision is an atomic flag, because the toolkit
// keeps its per-pass callbacks in a shared form it may call from another thread than the one
// that made them.
#pragma once

#include <atomic>
#include <optional>

#include "startup/command_line.h"

namespace qv {

// A size in the toolkit's floating-point points.
struct PointSize {
  float width = 0;
  float height = 0;

  friend bool operator==(const PointSize&, const PointSize&) = default;
};

inline constexpr PointSize kDefaultWindowSize{1360, 848};
inline constexpr PointSize kMobileWindowSize{390, 844};
inline constexpr PointSize kMinimumWindowSize{296, 320};

// The inner size the window opens with: --size when given, else the phone-shaped size with
// --mobile, else the default.
PointSize initial_window_size(const LaunchSettings& settings);

// What the toolkit tells us about the window at the start of one frame pass.
struct FramePass {
  bool root_viewport = true;
  // None while the toolkit does not know the monitor yet.
  std::optional<PointSize> monitor_size;
  bool maximized = false;
  bool fullscreen = false;
  PointSize inner_size;
};

// The inner size the window should take to fit a monitor: room is left for the taskbar and the
// window's frame, the minimum size is kept, and the window never grows.
PointSize fitted_window_size(PointSize monitor_size, PointSize inner_size);

// The decision of the callback the window runs at the start of every frame pass, "opening
// window": the inner size to ask the window for, or none. `done` starts false and is shared by
// every pass of one window. Passes before the monitor is known change nothing; the first pass
// that knows it sets `done` and decides, and every pass after it returns none, so a maximized
// or full-screen window is never reconsidered either.
std::optional<PointSize> fit_window_to_monitor(std::atomic<bool>& done, const FramePass& pass);

}  // namespace qv
