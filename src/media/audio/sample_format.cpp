/*
 * Converts float samples to integer device formats by scaling and clamping in double, then
 * casting; the unsigned form is derived from the signed 16-bit one.
 */
#include "media/audio/sample_format.h"

#include <cmath>

namespace qv {
namespace {

// x × scale rounded toward zero and held within [low, high]; NaN gives 0.
double saturate(float x, double scale, double low, double high) {
  if (std::isnan(x)) return 0;
  const double scaled = static_cast<double>(x) * scale;
  if (scaled <= low) return low;
  if (scaled >= high) return high;
  return scaled;
}

}  // namespace

template <>
std::int32_t sample_from_float<std::int32_t>(float x) {
  // A double holds 2^31 - 1 exactly, which a float cannot, so 1.0 becomes 2147483647 and the cast
  // stays in range.
  return static_cast<std::int32_t>(saturate(x, 0x1p31, -0x1p31, 0x1p31 - 1));
}

template <>
std::int16_t sample_from_float<std::int16_t>(float x) {
  return static_cast<std::int16_t>(saturate(x, 32768.0, -32768.0, 32767.0));
}

template <>
std::uint16_t sample_from_float<std::uint16_t>(float x) {
  // Flipping the top bit shifts the range by 32768: -32768 becomes 0, 0 becomes 32768, and 32767
  // becomes 65535.
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(sample_from_float<std::int16_t>(x)) ^
                                    0x8000u);
}

}  // namespace qv
