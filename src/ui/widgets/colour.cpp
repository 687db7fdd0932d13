/*
 * Works out button fills and moves colours between premultiplied and straight form in 8-bit
 * channels, rounding results to the nearest step instead of cutting them.
 */
#include "ui/widgets/colour.h"

#include <algorithm>

#include "imgui.h"

namespace qv {

namespace {

std::uint8_t channel(float v) {
  return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

}  // namespace

Rgba pressed_fill(Rgba c) {
  return {channel(c.r * 0.88f), channel(c.g * 0.88f), channel(c.b * 0.88f), channel(c.a * 0.88f)};
}

Rgba hovered_fill(Rgba c) {
  // 22.95 is 9 % of 255, so 255 stays 255 while 0 becomes 23.
  const auto step = [](std::uint8_t v) { return channel(v * 0.91f + 22.95f); };
  return {step(c.r), step(c.g), step(c.b), step(c.a)};
}

Rgba premultiplied(Rgba c, std::uint8_t alpha) {
  const auto scale = [alpha](std::uint8_t v) {
    return static_cast<std::uint8_t>((v * alpha + 127) / 255);
  };
  return {scale(c.r), scale(c.g), scale(c.b), alpha};
}

Rgba straight_from_premultiplied(Rgba c) {
  if (c.a == 0) return {0, 0, 0, 0};
  const auto unscale = [a = c.a](std::uint8_t v) {
    // The cap matters when a channel exceeds its alpha: 200 at alpha 100 would give 510.
    return static_cast<std::uint8_t>(std::min(255, (v * 255 + a / 2) / a));
  };
  return {unscale(c.r), unscale(c.g), unscale(c.b), c.a};
}

std::uint32_t packed_rgba(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

}  // namespace qv
