/*
 * Pins the conversions between device samples and floats at exact points, both ways, including
 * saturation, NaN and each format's silence.
 */
#include "media/audio/sample_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace qv {
namespace {

TEST(SampleFormat, DeviceSamplesBecomeFloats) {
  EXPECT_EQ(sample_to_float(0.25f), 0.25f);
  EXPECT_EQ(sample_to_float(std::int16_t{-32768}), -1.0f);
  EXPECT_EQ(sample_to_float(std::int16_t{16384}), 0.5f);
  EXPECT_EQ(sample_to_float(std::int32_t{std::numeric_limits<std::int32_t>::min()}), -1.0f);
  EXPECT_EQ(sample_to_float(std::int32_t{1 << 30}), 0.5f);
  // Unsigned samples are measured from the midpoint: (49152 - 32768) / 32768 = 0.5, and 0 is the
  // negative end.
  EXPECT_EQ(sample_to_float(std::uint16_t{32768}), 0.0f);
  EXPECT_EQ(sample_to_float(std::uint16_t{0}), -1.0f);
  EXPECT_EQ(sample_to_float(std::uint16_t{49152}), 0.5f);
}

struct OutputCase {
  float x;
  std::int16_t i16;
  std::int32_t i32;
  std::uint16_t u16;
};

TEST(SampleFormat, FloatsBecomeDeviceSamplesAndSaturate) {
  constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In each row the U16 value is the I16 value plus 32768, as -16384 becomes 16384.
  const OutputCase cases[] = {
      {0.0f, 0, 0, 32768},
      {0.5f, 16384, 1 << 30, 49152},
      {-0.5f, -16384, -(1 << 30), 16384},
      {1.0f, 32767, kMax32, 65535},  // full scale is one step past the top
      {-1.0f, -32768, kMin32, 0},
      {3.0f, 32767, kMax32, 65535},
      {-3.0f, -32768, kMin32, 0},
      {nan, 0, 0, 32768},  // NaN plays as silence in every format
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.x);
    // Floats pass through unclamped, 3.0 included. NaN equals nothing, so its row expects false.
    EXPECT_EQ(sample_from_float<float>(c.x) == c.x, !std::isnan(c.x));
    EXPECT_EQ(sample_from_float<std::int16_t>(c.x), c.i16);
    EXPECT_EQ(sample_from_float<std::int32_t>(c.x), c.i32);
    EXPECT_EQ(sample_from_float<std::uint16_t>(c.x), c.u16);
  }
  // Silence must agree with converting 0.0f, which for U16 is the midpoint and not zero.
  EXPECT_EQ(silent_sample<std::uint16_t>(), 32768);
  EXPECT_EQ(silent_sample<std::int16_t>(), 0);
  EXPECT_EQ(silent_sample<float>(), 0.0f);
}

}  // namespace
}  // namespace qv
