// Colour arithmetic the widgets paint with: the pressed and hovered fills of a button, and the
// conversion between premultiplied colours (as the look is described: "this colour at alpha 21")
// and the straight colours the toolkit's painter takes.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

#include "model/community.h"  // Rgba

namespace qv {

// Every channel, alpha included, times 0.88: a pressed button.
Rgba pressed_fill(Rgba fill);
// Every channel times 0.91 plus 22.95, a 9 % step towards white: a hovered button.
Rgba hovered_fill(Rgba fill);

// `colour` at `alpha`, premultiplied: each colour channel scaled by alpha / 255.
Rgba premultiplied(Rgba colour, std::uint8_t alpha);
// A premultiplied colour in the straight form the painter blends; alpha 0 gives transparent
// black.
Rgba straight_from_premultiplied(Rgba colour);

// The toolkit's packed form of a straight colour with its alpha.
std::uint32_t packed_rgba(Rgba colour);

}  // namespace qv
