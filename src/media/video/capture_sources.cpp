/*
 * Builds the list of things that can be broadcast and opens the one picked from it. Each entry
 * carries a kind and an id, and open_capture_source needs just that pair; the label is for
 * display. Failure to list the monitors leaves out the screens and does not stop the rest of the
 * list.
 */
#include "media/video/capture_sources.h"

#include "encoding/utf8.h"
#include "media/video/camera_capture.h"
#include "media/video/video_worker.h"
#include "media/video/x11_capture.h"

namespace qv {
namespace {

// The first `count` characters (code points) of valid UTF-8 `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // Each round takes a lead byte and then its continuation bytes (10xxxxxx), so a character is
  // never cut in half: "é", the bytes C3 A9, counts as one. The limit is in characters, so 54 of
  // them can take up to 216 bytes.
  for (std::size_t chars = 0; at < text.size() && chars < count; ++chars) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

std::string screen_label(std::size_t n, std::uint32_t width, std::uint32_t height) {
  return "Screen " + std::to_string(n) + "  ·  " + std::to_string(width) + " × " +
         std::to_string(height);
}

std::string window_label(std::string_view title) {
  return "Window  ·  " + first_chars(title, kWindowTitleChars);
}

std::vector<CaptureSource> list_capture_sources() {
  std::vector<CaptureSource> sources;
  if (const auto monitors = x11_monitors()) {
    std::size_t n = 0;
    for (const X11Monitor& monitor : *monitors) {
      // The number in the label is the position in this list, from 1; the monitor is opened by its
      // id, not by that number.
      sources.push_back(
          {CaptureKind::Screen, monitor.id, screen_label(++n, monitor.width, monitor.height)});
    }
  }
  for (const X11Window& window : x11_windows()) {
    // A title that is not valid UTF-8 cannot be shown as it is: it counts as unreadable.
    if (!is_valid_utf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(window.title.data()),
                                window.title.size()))) {
      continue;
    }
    sources.push_back({CaptureKind::Window, window.id, window_label(window.title)});
  }
  sources.push_back({CaptureKind::Camera, 0, "Default camera"});
  sources.push_back({CaptureKind::TestPattern, 0, "Test pattern · no camera"});
  return sources;
}

Result<std::unique_ptr<FrameSource>> open_capture_source(CaptureKind kind, std::uint32_t id) {
  switch (kind) {
    case CaptureKind::Screen:
      return open_x11_screen(id);
    case CaptureKind::Window:
      return open_x11_window(id);
    case CaptureKind::Camera:
      return open_default_camera();
    case CaptureKind::TestPattern:
      break;
  }
  // Outside the switch so that a kind value with no enumerator also ends in the test pattern.
  return test_pattern_source();
}

}  // namespace qv
