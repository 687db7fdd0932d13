// Fitting a captured picture into a level's box, and the colour conversions around the codecs.
//
// fit_frame scales down only (never up) to even sizes, so that the 4:2:0 planes of the
// encoders divide evenly; FrameScaler keeps the output buffer between calls so that a steady
// stream of frames does not allocate. The conversions use the BT.601 limited-range matrix on
// both sides, so a picture survives a round trip through the codecs with its colours.
//
// Thread-safety: a FrameScaler is used by one thread; the functions are pure.
#pragma once

#include <cstdint>

#include "media/video/video_frame.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::uint32_t kMinFrameSide = 16;
inline constexpr std::uint32_t kMaxFrameSide = 16384;

class FrameScaler {
 public:
  // `frame` scaled with a box filter to `width` × `height`.
  const BgraFrame& scale(const BgraFrame& frame, std::uint32_t width, std::uint32_t height);

 private:
  BgraFrame out_;
};

// The size `frame` gets in a box of `box_width` × `box_height` (rotated for a portrait frame
// in a landscape box), never larger than the frame, each side even and at least 16. "Invalid
// frame" when a side lies outside 16..16384 or the byte count does not match.
struct FittedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<FittedSize> fitted_size(const BgraFrame& frame, std::uint32_t box_width,
                               std::uint32_t box_height);

// The frame scaled to fitted_size(); the result lives in `scaler` until its next call.
Result<const BgraFrame*> fit_frame(const BgraFrame& frame, std::uint32_t box_width,
                                   std::uint32_t box_height, FrameScaler& scaler);

// One 4:2:0 picture in three planes packed one after another: Y (width × height), then U and V
// (each ceil(width / 2) × ceil(height / 2)).
struct I420Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes planes;
  std::uint32_t chroma_width() const { return (width + 1) / 2; }
  std::uint32_t chroma_height() const { return (height + 1) / 2; }
  std::uint8_t* y() { return planes.data(); }
  std::uint8_t* u() { return planes.data() + std::size_t{width} * height; }
  std::uint8_t* v() { return u() + std::size_t{chroma_width()} * chroma_height(); }
};

// Converts into `out`, reusing its buffer.
void bgra_to_i420(const BgraFrame& frame, I420Picture& out);

// One plane as a decoder hands it over: the first byte and the distance between rows.
struct PlaneView {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
};

// One decoded picture's planes, valid until the decoder's next call.
struct DecodedPlanes {
  PlaneView y, u, v;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Converts a decoded 4:2:0 picture to RGBA with the integer BT.601 formulas: C = Y - 16,
// D = U - 128, E = V - 128; R = (298C + 409E + 128) >> 8, G = (298C - 100D - 208E + 128) >> 8,
// B = (298C + 516D + 128) >> 8, each clamped to 0..255, alpha 255.
void i420_to_rgba(PlaneView y, PlaneView u, PlaneView v, std::uint32_t width,
                  std::uint32_t height, RgbaPicture& out);

}  // namespace qv
