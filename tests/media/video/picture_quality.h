// What the video tests compare pictures by.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "media/video/frame_fit.h"
#include "media/video/video_frame.h"

namespace qv::test {

// PSNR in dB of the colour channels of `decoded` (RGBA) against `source` (BGRA) of one size.
inline double psnr(const BgraFrame& source, const RgbaPicture& decoded) {
  double squared = 0;
  const std::size_t pixels = std::size_t{source.width} * source.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* s = &source.pixels[i * 4];
    const std::uint8_t* d = &decoded.pixels[i * 4];
    const double db = double(s[0]) - d[2], dg = double(s[1]) - d[1], dr = double(s[2]) - d[0];
    squared += db * db + dg * dg + dr * dr;
  }
  const double mse = squared / (3.0 * pixels);
  if (mse == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// PSNR in dB of the colour channels of two RGBA pictures of one size.
inline double psnr(const RgbaPicture& reference, const RgbaPicture& decoded) {
  double squared = 0;
  const std::size_t pixels = std::size_t{reference.width} * reference.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(reference.pixels[i * 4 + c]) - decoded.pixels[i * 4 + c];
      squared += d * d;
    }
  }
  const double mse = squared / (3.0 * pixels);
  if (mse == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// `source` through 4:2:0 and back: the best any of the codecs can give, so that comparing a
// decoded picture with it measures what the codec lost, not what chroma subsampling did.
inline RgbaPicture through_i420(const BgraFrame& source) {
  I420Picture planes;
  bgra_to_i420(source, planes);
  RgbaPicture out;
  i420_to_rgba({planes.y(), planes.width}, {planes.u(), planes.chroma_width()},
               {planes.v(), planes.chroma_width()}, planes.width, planes.height, out);
  return out;
}

}  // namespace qv::test
