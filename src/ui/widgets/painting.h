// Shapes the toolkit's painter lacks: a four-corner gradient split along the other diagonal
// than the toolkit's own, a soft drop shadow, and rounded fills that skip empty rectangles.
//
// Thread-safety: interface thread (they append to a toolkit draw list).
#pragma once

#include "model/community.h"  // Rgba
#include "ui/shell/pane_geometry.h"  // Box

struct ImDrawList;

namespace qv {

// Fills `rect` with a colour per corner, as the two triangles (top-left, top-right,
// bottom-left) and (bottom-left, top-right, bottom-right). Nothing for an empty rect.
void paint_four_corner_gradient(ImDrawList& draw, const Box& rect, Rgba top_left, Rgba top_right,
                                Rgba bottom_left, Rgba bottom_right);

// A shadow under a rounded `rect`: moved `offset_y` down and spread over `blur` points, `alpha`
// at its core fading to nothing at its rim.
void paint_soft_shadow(ImDrawList& draw, const Box& rect, float rounding, float offset_y,
                       float blur, std::uint8_t alpha);

// A filled rectangle with the same radius (0 to 255) on every corner, no stroke; nothing when
// the rect is empty on either axis.
void fill_rounded_rect(ImDrawList& draw, const Box& rect, float rounding, Rgba colour);

// A 1-point outline inside the rect's edge; nothing when the rect is empty.
void outline_rounded_rect(ImDrawList& draw, const Box& rect, float rounding, Rgba colour);

}  // namespace qv
