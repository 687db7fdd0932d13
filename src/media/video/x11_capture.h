// Screens and windows of the X server as capture sources.
//
// A screen is captured from the root window through shared memory (XShm) when the server
// offers it; a window from its off-screen image (XComposite), so that a window partly covered
// by others still shows whole, or straight from the window when the server has no Composite.
// The pictures come as 32-bit pixels in B, G, R, X order; alpha is set to 255.
//
// X errors (a window that went away between two requests) are caught per thread, so they end
// the capture with "Window closed" instead of ending the process.
//
// Thread-safety: each lister call and each source has its own display connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/video/frame_source.h"
#include "platform/result.h"

namespace qv {

struct X11Monitor {
  std::uint32_t id = 0;  // the monitor's name atom; the whole screen is 0
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

struct X11Window {
  std::uint32_t id = 0;
  std::string title;
};

// None when there is no X display.
std::optional<std::vector<X11Monitor>> x11_monitors();
// The window manager's client windows that may be offered: not hidden, not ours, titled.
std::vector<X11Window> x11_windows();

Result<std::unique_ptr<FrameSource>> open_x11_screen(std::uint32_t monitor_id);
Result<std::unique_ptr<FrameSource>> open_x11_window(std::uint32_t window_id);

}  // namespace qv
