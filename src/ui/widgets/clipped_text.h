// Text on one line that may not fit: painted whole when it does, else cut anywhere and ended
// with "…"; the wrapped muted paragraph; a child drawing area over a rect.
//
// Thread-safety: interface thread (toolkit state). clip_text_to_width is pure over the font.
#pragma once

#include <cstddef>
#include <string_view>

#include "model/community.h"  // Rgba
#include "ui/shell/pane_geometry.h"  // Box

struct ImFont;
struct ImDrawList;

namespace qv {

// How much of `text` a row `width` wide shows in `font` at `size`: the bytes of the shown
// prefix and whether "…" follows them. A row of 1 point or less shows nothing; a row too narrow
// for any character still shows the first one with "…".
struct ClippedText {
  std::size_t bytes = 0;
  bool ellipsis = false;
};
ClippedText clip_text_to_width(const ImFont& font, float size, std::string_view text, float width);

// Paints `text` on one line in `rect`, left-aligned and vertically centred, clipped as above.
// Allocates nothing; does not claim the rect.
void paint_clipped_text(ImDrawList& draw, const Box& rect, std::string_view text, ImFont* font,
                        float size, Rgba colour);

// A paragraph of size 14 in the muted colour, wrapped at the available width (at least 1
// point), claiming its height plus 3 points in the current layout.
void muted_paragraph(std::string_view text);

// The clip rect of a child over `rect` inside a parent clipped to `parent`: their intersection;
// a parent coordinate that is not a number is taken from the rect.
Box child_clip_rect(const Box& rect, const Box& parent);

// Begins a child drawing area over `rect`, named by the hash of `salt`; end it with
// end_child_in_rect. Returns whether the child is visible, as the toolkit's children do.
bool begin_child_in_rect(std::string_view salt, const Box& rect, bool active = true);
void end_child_in_rect(bool active = true);

}  // namespace qv
