#include "ui/style/theme.h"

#include "imgui.h"

namespace qv {

namespace {

ImVec4 vec(Rgba colour) {
  return ImVec4(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
}

}  // namespace

std::uint32_t packed(Rgba colour) { return IM_COL32(colour.r, colour.g, colour.b, colour.a); }

void apply_theme(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;

  c[ImGuiCol_Text] = vec(colour::kText);
  // Separators are the outline of the widgets that do not react.
  c[ImGuiCol_Separator] = vec(colour::kLine);
  c[ImGuiCol_SeparatorHovered] = vec(colour::kHoverOutline);
  c[ImGuiCol_SeparatorActive] = vec(colour::kAccent);
  // Buttons and other clickable widgets: resting, hovered, held.
  c[ImGuiCol_Button] = vec(colour::kWidget);
  c[ImGuiCol_ButtonHovered] = vec(colour::kWidgetHover);
  c[ImGuiCol_ButtonActive] = vec(colour::kChosen);
  c[ImGuiCol_Header] = vec(colour::kChosen);
  c[ImGuiCol_HeaderHovered] = vec(colour::kWidgetHover);
  c[ImGuiCol_HeaderActive] = vec(colour::kChosen);
  // Text fields sit darker than the card around them.
  c[ImGuiCol_FrameBg] = vec(colour::kTextField);
  c[ImGuiCol_FrameBgHovered] = vec(colour::kTextField);
  c[ImGuiCol_FrameBgActive] = vec(colour::kTextField);
  c[ImGuiCol_SliderGrab] = vec(colour::kAccentFill);
  c[ImGuiCol_SliderGrabActive] = vec(colour::kAccent);
  c[ImGuiCol_CheckMark] = vec(colour::kAccent);
  c[ImGuiCol_TextSelectedBg] = vec(colour::kChosen);
  c[ImGuiCol_NavHighlight] = vec(colour::kAccent);
  // Floating windows (dialogs, popups) are cards; the window's own background is the panel
  // fill, which the frame clears to.
  c[ImGuiCol_WindowBg] = vec(colour::kCard);
  c[ImGuiCol_PopupBg] = vec(colour::kCard);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_Border] = vec(colour::kLineStrong);
  c[ImGuiCol_TitleBg] = vec(colour::kCard);
  c[ImGuiCol_TitleBgActive] = vec(colour::kCard);

  style.WindowBorderSize = 1;
  style.FrameBorderSize = 0;
  style.ItemSpacing = ImVec2(6, 6);
  style.FramePadding = ImVec2(10, 6);
}

}  // namespace qv
