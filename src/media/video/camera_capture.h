// The default camera (the first V4L2 capture device) as a capture source.
//
// Opening asks for the format closest to 1280 × 720 at 30 frames a second in MJPEG; when the
// camera refuses, it opens in the camera's own default format, which must be MJPEG or YUYV.
// When neither works the error is "Could not open camera" and the second attempt's cause.
// Frames are taken from memory-mapped driver buffers and converted (camera_frames.h).
//
// Thread-safety: a source belongs to the video thread.
#pragma once

#include <memory>
#include <string>

#include "media/video/frame_source.h"
#include "platform/result.h"

namespace qv {

inline constexpr const char* kDefaultCameraDevice = "/dev/video0";

Result<std::unique_ptr<FrameSource>> open_default_camera();
// The same for the device at `path`.
Result<std::unique_ptr<FrameSource>> open_camera(const std::string& path);

}  // namespace qv
