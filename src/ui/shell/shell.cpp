#include "ui/shell/shell.h"

#include "imgui.h"
#include "ui/mod/app.h"
#include "ui/mod/frame_rules.h"
#include "ui/style/fonts.h"
#include "ui/style/icons.h"
#include "ui/style/theme.h"

namespace qv {

void shell(App&, ClientState&, const ServerState&, float screen_width, float screen_height) {
  // The background: the panel fill under a soft four-corner gradient.
  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  const ImVec2 min(0, 0), max(screen_width, screen_height);
  if (screen_width <= 0 || screen_height <= 0) return;
  draw->AddRectFilled(min, max, packed(colour::kBackground));
  draw->AddRectFilledMultiColor(min, max, IM_COL32(26, 25, 42, 255), IM_COL32(17, 19, 29, 255),
                                IM_COL32(19, 21, 34, 255), IM_COL32(15, 16, 23, 255));
}

bool draw_modal(App&, Modal& modal, float screen_width, float screen_height) {
  const float width = modal_width(screen_width);
  ImGui::SetNextWindowPos(ImVec2(screen_width / 2, screen_height / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
  bool open = true;
  ImGui::Begin("dialog", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* heading = font_bold(width < 290 ? 18 : 21);
  const std::string_view title = modal_title(modal);
  draw->AddText(heading, heading->FontSize, ImVec2(origin.x + 34, origin.y + 6),
                packed(colour::kText), title.data(), title.data() + title.size());
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - 13 - 29, origin.y + 3));
  ImGui::PushFont(registered_fonts()->get(FontFamily::Icons, 17));
  if (ImGui::Button(icon_text(icon::kNoticeClose).c_str(), ImVec2(29, 29))) open = false;
  ImGui::PopFont();
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + 35));
  ImGui::Dummy(ImVec2(width - 2 * ImGui::GetStyle().WindowPadding.x, 1));
  ImGui::End();
  return open;
}

}  // namespace qv
