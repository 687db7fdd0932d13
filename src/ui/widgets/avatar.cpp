/*
 * Maps an avatar number to a cell of the sprite sheet and paints that cell as a rounded image,
 * with the status dot on top.
 */
#include "ui/widgets/avatar.h"

#include <algorithm>

#include "imgui.h"
#include "ui/widgets/colour.h"

namespace qv {

UvBox avatar_uv(std::uint8_t number) {
  const float column = static_cast<float>(number % 4);
  const float row = static_cast<float>(number / 4);
  // Number 5 is column 1, row 1: u runs from 0.254 to 0.496 and v from about 0.338 to 0.661.
  const float u0 = column * 0.25f + 0.004f, v0 = row / 3 + 0.005f;
  return {u0, v0, u0 + 0.242f, v0 + 0.323f};
}

void avatar(TextureId sheet, std::uint8_t number, float cx, float cy, float size,
            std::optional<Rgba> status) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (sheet == 0) return;
  const UvBox uv = avatar_uv(number);
  const float half = size / 2;
  const float rounding = static_cast<float>(static_cast<int>(std::clamp(size / 2, 0.0f, 255.0f)));
  draw.AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(sheet)),
                       ImVec2(cx - half, cy - half), ImVec2(cx + half, cy + half),
                       ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1), IM_COL32_WHITE, rounding);
  if (!status) return;
  // The dot sits towards the lower right. At size 40 it is 14.2 off centre on both axes, and the
  // larger disc of radius 7.2, painted first, leaves a ring around the coloured one of radius
  // 4.64.
  const ImVec2 dot(cx + 0.355f * size, cy + 0.355f * size);
  draw.AddCircleFilled(dot, 0.18f * size, IM_COL32(28, 29, 41, 255));
  draw.AddCircleFilled(dot, 0.116f * size, packed_rgba(*status));
}

}  // namespace qv
