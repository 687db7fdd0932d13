/*
 * Compares two layouts field by field, stopping at the first difference, with floats taken by bit
 * pattern, and builds the key under which a server's layout is stored.
 */
#include "ui/mod/pane_layout.h"

#include <bit>

namespace qv {

namespace {

bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool same_rect(const std::optional<PaneRect>& a, const std::optional<PaneRect>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Presence already matches here, so an empty a means both are empty; past this line both can be
  // dereferenced.
  if (!a) return true;
  return same_bits(a->x, b->x) && same_bits(a->y, b->y) && same_bits(a->width, b->width) &&
         same_bits(a->height, b->height);
}

}  // namespace

bool same_encoding(const PaneLayout& a, const PaneLayout& b) {
  if (a.shown != b.shown || a.compact_pane != b.compact_pane ||
      a.text_channel != b.text_channel || a.voice_channel != b.voice_channel) {
    return false;
  }
  for (std::size_t pane = 0; pane < kPaneCount; ++pane) {
    if (!same_rect(a.rects[pane], b.rects[pane])) return false;
  }
  return true;
}

std::string layout_setting_key(std::uint64_t server) { return "layout-" + std::to_string(server); }

}  // namespace qv
