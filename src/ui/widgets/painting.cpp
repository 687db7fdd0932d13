#include "ui/widgets/painting.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "imgui_internal.h"
#include "ui/widgets/colour.h"

namespace qv {

namespace {

bool empty(const Box& r) { return !(r.x1 > r.x0) || !(r.y1 > r.y0); }

// Steps of the shadow: enough for a smooth fade at the blurs the shell uses.
constexpr int kShadowSteps = 8;

}  // namespace

void paint_four_corner_gradient(ImDrawList& draw, const Box& r, Rgba tl, Rgba tr, Rgba bl,
                                Rgba br) {
  if (empty(r)) return;
  const ImVec2 uv = draw._Data->TexUvWhitePixel;
  draw.PrimReserve(6, 4);
  const auto base = static_cast<ImDrawIdx>(draw._VtxCurrentIdx);
  draw.PrimWriteVtx(ImVec2(r.x0, r.y0), uv, packed_rgba(tl));
  draw.PrimWriteVtx(ImVec2(r.x1, r.y0), uv, packed_rgba(tr));
  draw.PrimWriteVtx(ImVec2(r.x0, r.y1), uv, packed_rgba(bl));
  draw.PrimWriteVtx(ImVec2(r.x1, r.y1), uv, packed_rgba(br));
  const ImDrawIdx order[6] = {0, 1, 2, 2, 1, 3};
  for (ImDrawIdx i : order) draw.PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

void paint_soft_shadow(ImDrawList& draw, const Box& rect, float rounding, float offset_y,
                       float blur, std::uint8_t alpha) {
  if (empty(rect) || alpha == 0) return;
  // Nested rounded rects from the rim inwards, each adding its share of the alpha, so the
  // core reaches about `alpha` and the rim stays faint.
  const float share = static_cast<float>(alpha) / kShadowSteps;
  for (int step = 0; step < kShadowSteps; ++step) {
    const float grow = blur / 2 * (1 - static_cast<float>(step) / kShadowSteps);
    const Box r{rect.x0 - grow, rect.y0 + offset_y - grow, rect.x1 + grow,
                rect.y1 + offset_y + grow};
    const auto a = static_cast<std::uint8_t>(std::lround(share));
    draw.AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), IM_COL32(0, 0, 0, a),
                       std::min(rounding + grow, 255.0f));
  }
}

void fill_rounded_rect(ImDrawList& draw, const Box& r, float rounding, Rgba colour) {
  if (empty(r)) return;
  draw.AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), packed_rgba(colour),
                     std::clamp(rounding, 0.0f, 255.0f));
}

void outline_rounded_rect(ImDrawList& draw, const Box& r, float rounding, Rgba colour) {
  if (empty(r)) return;
  // The toolkit insets a 1-point outline by half a point itself: it lies inside the edge.
  draw.AddRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), packed_rgba(colour),
               std::clamp(rounding, 0.0f, 255.0f), 0, 1.0f);
}

}  // namespace qv
