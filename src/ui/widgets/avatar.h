// The built-in avatars: a 4 × 3 sprite sheet of twelve pictures painted round, with an optional
// status dot.
//
// Thread-safety: avatar_uv is pure; avatar paints into the current window (interface thread).
#pragma once

#include <cstdint>
#include <optional>

#include "model/community.h"  // Rgba
#include "ui/style/images.h"  // TextureId

namespace qv {

struct UvBox {
  float u0, v0, u1, v1;
};

// The sheet cell of avatar `number`: column number mod 4, row number div 4, with a thin
// margin inside the cell.
UvBox avatar_uv(std::uint8_t number);

// Avatar `number` of side `size` centred on (cx, cy), with a status dot in `status` when given.
void avatar(TextureId sheet, std::uint8_t number, float cx, float cy, float size,
            std::optional<Rgba> status);

}  // namespace qv
