// The sources this machine can broadcast, and opening one of them.
//
// Screens are the X server's monitors (XRandR), in its order; windows are the window manager's
// client list (_NET_CLIENT_LIST), without hidden windows, windows of this process and windows
// without a title. Then always the default camera and the test pattern. Without an X display
// there are neither screens nor windows.
//
// Thread-safety: each call opens its own connection to the X server; an opened source belongs
// to the thread that uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/video/frame_source.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kWindowTitleChars = 54;

// "Screen 1  ·  1920 × 1080", ..., "Window  ·  title", ..., "Default camera",
// "Test pattern · no camera". Never fails.
std::vector<CaptureSource> list_capture_sources();

// The label of the n-th screen (from 1), and of a window with `title` (cut to 54 characters).
std::string screen_label(std::size_t n, std::uint32_t width, std::uint32_t height);
std::string window_label(std::string_view title);

// Opens the source: "Screen disconnected", "Window closed" or "Could not open camera: ..."
// when it is not there.
Result<std::unique_ptr<FrameSource>> open_capture_source(CaptureKind kind, std::uint32_t id);

}  // namespace qv
