// The files built into the program: the fonts and the four pictures (see src/ui/CMakeLists.txt).
//
// Thread-safety: constant data.
#pragma once

#include <cstdint>
#include <span>

namespace qv::embedded {

std::span<const std::uint8_t> font_regular();  // DM Sans Regular
std::span<const std::uint8_t> font_medium();   // DM Sans Medium
std::span<const std::uint8_t> font_bold();     // DM Sans Bold
std::span<const std::uint8_t> font_icons();    // Lucide
std::span<const std::uint8_t> font_symbols();  // Symbola: emoji and symbols DM Sans lacks

std::span<const std::uint8_t> image_quorveline();  // PNG, 512 × 512: the window icon and logo
std::span<const std::uint8_t> image_avatars();     // PNG, 4 × 3 avatars of 128 × 128
std::span<const std::uint8_t> image_twilight();    // PNG: the greeting picture
std::span<const std::uint8_t> image_tv();          // PNG: the picture of an empty stream

}  // namespace qv::embedded
