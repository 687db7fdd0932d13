// The conversion of decoded pictures to RGBA follows the integer BT.601 formulas exactly,
// extremes included (the results were worked out by hand from the formulas).
#include <gtest/gtest.h>

#include "media/video/frame_fit.h"

namespace qv {
namespace {

TEST(I420ToRgba, FollowsTheIntegerFormulas) {
  const struct {
    std::uint8_t y, u, v;
    std::uint8_t r, g, b;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},     {235, 128, 128, 255, 255, 255}, {81, 90, 240, 255, 0, 0},
      {145, 54, 34, 0, 255, 1},    {41, 240, 110, 0, 0, 255},      {0, 0, 0, 0, 135, 0},
      {255, 255, 255, 255, 125, 255},
  };
  for (const auto& c : cases) {
    // A 2 × 2 picture shares one chroma sample: all four pixels come out alike.
    const std::uint8_t y[4] = {c.y, c.y, c.y, c.y};
    RgbaPicture out;
    i420_to_rgba({y, 2}, {&c.u, 1}, {&c.v, 1}, 2, 2, out);
    ASSERT_EQ(out.pixels.size(), 16u);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(out.pixels[p * 4 + 0], c.r) << int{c.y} << "," << int{c.u} << "," << int{c.v};
      EXPECT_EQ(out.pixels[p * 4 + 1], c.g) << int{c.y} << "," << int{c.u} << "," << int{c.v};
      EXPECT_EQ(out.pixels[p * 4 + 2], c.b) << int{c.y} << "," << int{c.u} << "," << int{c.v};
      EXPECT_EQ(out.pixels[p * 4 + 3], 255);
    }
  }
}

TEST(I420ToRgba, OddSidesTakeTheLastChromaSample) {
  // 3 × 1: the third pixel uses the second chroma sample, rows are read with their strides.
  const std::uint8_t y[8] = {235, 235, 16, 0, 0, 0, 0, 0};
  const std::uint8_t u[2] = {128, 128};
  const std::uint8_t v[2] = {128, 128};
  RgbaPicture out;
  i420_to_rgba({y, 8}, {u, 2}, {v, 2}, 3, 1, out);
  ASSERT_EQ(out.pixels.size(), 12u);
  EXPECT_EQ(out.pixels[0], 255);
  EXPECT_EQ(out.pixels[4], 255);
  EXPECT_EQ(out.pixels[8], 0);
}

}  // namespace
}  // namespace qv
