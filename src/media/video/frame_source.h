// FrameSource and CaptureSource: what the video thread captures from.
//
// A CaptureSource is one entry of the Go live list: a screen, a window, the default camera or
// the test pattern, with the label the list shows. A FrameSource is one of them opened: each
// capture() gives the next picture, or the error that ends the broadcast ("Window closed",
// "Screen disconnected", ...).
//
// Thread-safety: a FrameSource is opened and used on the video thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/video/video_frame.h"
#include "platform/result.h"

namespace qv {

enum class CaptureKind : std::uint32_t { Screen = 0, Window = 1, Camera = 2, TestPattern = 3 };

struct CaptureSource {
  CaptureKind kind = CaptureKind::TestPattern;
  std::uint32_t id = 0;  // the monitor's id, the low 32 bits of the window, or 0
  std::string label;
  friend bool operator==(const CaptureSource&, const CaptureSource&) = default;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next picture into `out` (its buffer is reused); an error ends the capture.
  virtual Status capture(BgraFrame& out) = 0;
};

// Opens a source on the video thread; production opens the screens, windows and camera of
// this machine (capture_sources.h), tests bring their own.
using SourceOpener =
    std::function<Result<std::unique_ptr<FrameSource>>(CaptureKind, std::uint32_t)>;

}  // namespace qv
