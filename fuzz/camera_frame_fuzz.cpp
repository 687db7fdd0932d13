// Feeds the camera's picture conversions whatever a driver might hand over.
//
// The first byte picks the format (even MJPEG, odd YUYV) and the next two the picture's size in
// 8-pixel steps; the rest is the frame. A converted picture always has the size asked for.
#include <cstdint>
#include <cstdlib>

#include "media/video/camera_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool yuyv = (data[0] & 1) != 0;
  const std::uint32_t width = 8u * (1 + data[1] % 40);
  const std::uint32_t height = 8u * (1 + data[2] % 30);
  const qv::ByteSpan frame(data + 3, size - 3);
  qv::BgraFrame out;
  const qv::Status converted = yuyv ? qv::yuyv_to_bgra(frame, width, height, out)
                                    : qv::mjpeg_to_bgra(frame, width, height, out);
  if (converted && (out.width != width || out.height != height || !out.well_formed())) {
    std::abort();
  }
  return 0;
}
