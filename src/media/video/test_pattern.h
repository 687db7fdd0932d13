// test_pattern: the generated picture of the "Test pattern · no camera" source.
//
// Six horizontal colour bands that shift down with the counter, a thin grid of vertical lines
// every width / 18 pixels (when the width exceeds 35), and a light disc of radius height / 7
// whose centre moves along the middle row, 7 pixels a frame. Every frame differs from the one
// before, so it exercises motion in the encoders.
//
// Thread-safety: pure.
#pragma once

#include <cstdint>

#include "media/video/video_frame.h"

namespace qv {

// Draws into `out`, reusing its buffer.
void test_pattern(std::uint32_t width, std::uint32_t height, std::uint64_t counter,
                  BgraFrame& out);

}  // namespace qv
