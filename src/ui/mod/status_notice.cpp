// The status notice: one short text at the top of the window for 5 seconds.
#include <algorithm>
#include <cfloat>

#include "imgui.h"
#include "ui/mod/app.h"
#include "ui/style/fonts.h"
#include "ui/style/icons.h"
#include "ui/style/theme.h"

namespace qv {

void App::draw_status_notice(float screen_width) {
  if (!notice) return;
  ImFont* font = font_medium(14);
  ImFont* icons = registered_fonts()->get(FontFamily::Icons, 15);
  // The 54 is the box's horizontal room around the text: 15 on the left and 39 on the right, where
  // the glyph sits. At a screen width of 400 the text wraps at 318; from 478 up it stays at 396.
  const float wrap = std::min(screen_width - 28, 450.0f) - 54;
  const char* begin = notice->text.data();
  const char* end = begin + notice->text.size();
  const ImVec2 text_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, wrap, begin, end);
  const ImVec2 box_size(text_size.x + 54, text_size.y + 24);
  const ImVec2 min((screen_width - box_size.x) / 2, compact ? 8.0f : 74.0f);
  const ImVec2 max(min.x + box_size.x, min.y + box_size.y);

  // Topmost: the notice stays above every pane and dialog.
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  // Each pass fills a whole rectangle at the same low alpha, so the overlap makes the gradient:
  // four layers stack close to the box, one at the outer edge.
  for (int ring = 4; ring >= 1; --ring) {  // a soft shadow: fainter rings further out
    const float grow = ring * 2.0f;
    draw->AddRectFilled(ImVec2(min.x - grow, min.y - grow + 3), ImVec2(max.x + grow, max.y + grow + 3),
                        IM_COL32(0, 0, 0, 14), 13 + grow);
  }
  draw->AddRectFilled(min, max, packed(colour::kChosen), 13);
  draw->AddRect(min, max, packed(colour::kAccentFill), 13, 0, 1);
  draw->AddText(font, font->FontSize, ImVec2(min.x + 15, min.y + 12), packed(colour::kText), begin,
                end, wrap);
  const IconText glyph = icon_text(icon::kNoticeClose);
  const ImVec2 glyph_size = icons->CalcTextSizeA(icons->FontSize, FLT_MAX, 0, glyph.c_str());
  draw->AddText(icons, icons->FontSize,
                ImVec2(max.x - 18 - glyph_size.x / 2, (min.y + max.y - glyph_size.y) / 2),
                packed(colour::kAccent), glyph.c_str());

  // The whole box takes the click, not just the glyph. Passing false skips clipping to the current
  // ImGui window, which this box is not part of. The reset comes last because begin and end point
  // into the notice's text.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMouseHoveringRect(min, max, false)) {
    notice.reset();
  }
}

}  // namespace qv
