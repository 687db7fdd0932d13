/*
 * Fills a BGRA frame with a picture computed from the size and the counter alone, so equal
 * arguments give equal pixels. Each pixel starts with its band's colour, which the grid and then
 * the disc may replace, so the disc lies on top.
 */
#include "media/video/test_pattern.h"

#include <array>
#include <cstring>

namespace qv {
namespace {

struct Bgr {
  std::uint8_t b, g, r;
};

// The palette's violet, green, amber, blue, pink and red, dimmed to leave the disc room.
constexpr std::array<Bgr, 6> kBands = {{
    {200, 120, 140},
    {140, 180, 70},
    {80, 150, 200},
    {200, 150, 90},
    {150, 110, 190},
    {100, 90, 200},
}};
constexpr Bgr kGrid = {40, 32, 30};
constexpr Bgr kDisc = {250, 245, 242};

}  // namespace

void test_pattern(std::uint32_t width, std::uint32_t height, std::uint64_t counter,
                  BgraFrame& out) {
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 4);
  if (width == 0 || height == 0) return;
  // At least 1, since a height below 6 would give 0 and the band index below divides by it.
  const std::uint32_t band_height = height / 6 == 0 ? 1 : height / 6;
  const std::uint32_t grid_step = width > 35 ? width / 18 : 0;
  const std::int64_t radius = height / 7;
  const std::int64_t centre_x = static_cast<std::int64_t>((counter * 7) % width);
  const std::int64_t centre_y = height / 2;
  const std::uint64_t shift = counter % height;
  for (std::uint32_t y = 0; y < height; ++y) {
    // The last remainder handles heights that are not multiples of 6: at height 20 a band has 3
    // rows, so position 19 gives index 6, which becomes 0.
    const Bgr band = kBands[((y + shift) % height / band_height) % kBands.size()];
    std::uint8_t* row = out.pixels.data() + std::size_t{y} * width * 4;
    const std::int64_t dy = static_cast<std::int64_t>(y) - centre_y;
    for (std::uint32_t x = 0; x < width; ++x) {
      Bgr colour = band;
      if (grid_step != 0 && x % grid_step == 0) colour = kGrid;
      const std::int64_t dx = static_cast<std::int64_t>(x) - centre_x;
      if (dx * dx + dy * dy <= radius * radius) colour = kDisc;
      std::uint8_t* pixel = row + std::size_t{x} * 4;
      pixel[0] = colour.b;
      pixel[1] = colour.g;
      pixel[2] = colour.r;
      pixel[3] = 255;
    }
  }
}

}  // namespace qv
