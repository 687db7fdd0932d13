/*
 * Fits text into limited space: one line cut with an ellipsis, a wrapped muted paragraph, and
 * child windows placed at an exact rect. paint_clipped_text relies on clip_text_to_width for the
 * number of bytes to draw, then measures that same prefix to place the ellipsis. The child helpers
 * work as a pair around the caller's content.
 */
#include "ui/widgets/clipped_text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "imgui.h"
#include "imgui_internal.h"
#include "ui/style/theme.h"
#include "ui/widgets/colour.h"

namespace qv {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

float text_width(const ImFont& font, float size, std::string_view text) {
  return const_cast<ImFont&>(font)
      .CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size())
      .x;
}

// The length of the UTF-8 sequence starting at `text[0]` (1 for a broken lead byte).
std::size_t first_code_point(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The shifts compare the lead byte's high bits: 0xE2 shifted right by 4 is 14, so three bytes.
  const std::size_t n = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 1;
  // A sequence cut off by the end of the text must not reach past it.
  return std::min(n, text.size());
}

}  // namespace

ClippedText clip_text_to_width(const ImFont& font, float size, std::string_view text,
                               float width) {
  // Written as a negated comparison so that a NaN width also yields nothing to draw.
  if (!(width > 1) || text.empty()) return {};
  if (text_width(font, size, text) <= width) return {text.size(), false};
  // Space for the ellipsis is set aside first: with a width of 100 and an ellipsis 10 wide, the
  // text gets 90.
  const float room = width - text_width(font, size, kEllipsis);
  // Starting at the beginning means that no room for text leaves a count of zero.
  const char* remaining = text.data();
  if (room > 0) {
    const_cast<ImFont&>(font).CalcTextSizeA(size, room, 0, text.data(),
                                            text.data() + text.size(), &remaining);
  }
  std::size_t shown = static_cast<std::size_t>(remaining - text.data());
  // At least one whole character is shown before the ellipsis, even if the pair then overflows the
  // width.
  if (shown == 0) shown = first_code_point(text);
  return {shown, true};
}

void paint_clipped_text(ImDrawList& draw, const Box& rect, std::string_view text, ImFont* font,
                        float size, Rgba colour) {
  if (font == nullptr) return;
  const ClippedText clip = clip_text_to_width(*font, size, text, rect.width());
  if (clip.bytes == 0) return;
  const float y = (rect.y0 + rect.y1) / 2 - size / 2;
  const ImU32 col = packed_rgba(colour);
  const char* begin = text.data();
  draw.AddText(font, size, ImVec2(rect.x0, y), col, begin, begin + clip.bytes);
  if (clip.ellipsis) {
    const float x = rect.x0 + text_width(*font, size, text.substr(0, clip.bytes));
    draw.AddText(font, size, ImVec2(x, y), col, kEllipsis.data(),
                 kEllipsis.data() + kEllipsis.size());
  }
}

void muted_paragraph(std::string_view text) {
  ImFont* font = ImGui::GetFont();
  const float size = 14;
  const float available = ImGui::GetContentRegionAvail().x;
  // The toolkit treats a wrap width of 0 as no wrapping, so the minimum of 1 keeps the paragraph
  // wrapped in a window with no space left.
  const float wrap = std::max(available, 1.0f);
  const ImVec2 extent =
      font->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), text.data() + text.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The space, with 3 points extra below, is claimed even for an empty text; the position was
  // saved above because this call moves the cursor.
  ImGui::Dummy(ImVec2(std::max(available, 0.0f), extent.y + 3));
  if (text.empty()) return;
  ImGui::GetWindowDrawList()->AddText(font, size, at, packed_rgba(colour::kMutedText), text.data(),
                                      text.data() + text.size(), wrap);
}

// Intersects the child's rect r with p, where a NaN side of p sets no limit. If p.x0 is 10 and
// r.x0 is 4, the left edge is 10; if p.x1 is NaN, the right edge is r.x1.
Box child_clip_rect(const Box& r, const Box& p) {
  const auto pick = [](float parent, float own, bool larger) {
    // Needs its own test, because std::max and std::min return their first argument when it is
    // NaN.
    if (std::isnan(parent)) return own;
    return larger ? std::max(parent, own) : std::min(parent, own);
  };
  return {pick(p.x0, r.x0, true), pick(p.y0, r.y0, true), pick(p.x1, r.x1, false),
          pick(p.y1, r.y1, false)};
}

bool begin_child_in_rect(std::string_view salt, const Box& rect, bool active) {
  ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
  // Disabling starts outside the child, so end_child_in_rect must get the same active value to
  // undo it after closing the child.
  if (!active) ImGui::BeginDisabled();
  const ImGuiID id = ImHashStr(salt.data(), salt.size());
  // Sizes are kept at 1 or more because BeginChild reads zero or negative ones as relative to the
  // remaining space.
  return ImGui::BeginChild(id, ImVec2(std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f)),
                           false,
                           ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                               ImGuiWindowFlags_NoScrollWithMouse);
}

// Call this whatever begin_child_in_rect returned, since the toolkit requires EndChild even when
// BeginChild gives false.
void end_child_in_rect(bool active) {
  ImGui::EndChild();
  if (!active) ImGui::EndDisabled();
}

}  // namespace qv
