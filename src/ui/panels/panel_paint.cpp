/*
 * Wraps toolkit calls for the panels: the three text functions turn an edge or a centre into a
 * left edge and share paint, hit_area turns a box into an item, and begin_scroll_area opens a
 * child window that end_scroll_area must close.
 */
#include "ui/panels/panel_paint.h"

#include <algorithm>

#include "imgui.h"
#include "imgui_internal.h"
#include "ui/style/fonts.h"
#include "ui/widgets/colour.h"

namespace qv {

ImFont* font_regular(float size) {
  const FontSet* fonts = registered_fonts();
  // Falls back to the toolkit's current font while no font set is registered.
  return fonts != nullptr ? fonts->get(FontFamily::Regular, size) : ImGui::GetFont();
}

namespace {

// The huge maximum width and the wrap width of 0 keep the text from being cut or wrapped while it
// is measured.
float width_of(ImFont* font, float size, std::string_view text) {
  return font->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size()).x;
}

void paint(ImFont* font, float size, float x, float cy, std::string_view text, Rgba colour) {
  ImGui::GetWindowDrawList()->AddText(font, size, ImVec2(x, cy - size / 2), packed_rgba(colour),
                                      text.data(), text.data() + text.size());
}

}  // namespace

void text_left(ImFont* font, float size, float x, float cy, std::string_view text, Rgba colour) {
  paint(font, size, x, cy, text, colour);
}

void text_centred(ImFont* font, float size, float cx, float cy, std::string_view text,
                  Rgba colour) {
  paint(font, size, cx - width_of(font, size, text) / 2, cy, text, colour);
}

void text_right(ImFont* font, float size, float x, float cy, std::string_view text, Rgba colour) {
  paint(font, size, x - width_of(font, size, text), cy, text, colour);
}

Hit hit_area(const char* id, const Box& box) {
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(box.x0, box.y0));
  ImGui::SetItemAllowOverlap();
  Hit hit;
  // The toolkit does not accept a button of zero size and reads negative sizes as relative, hence
  // at least 1 point each way. A click counts on release over the box.
  hit.clicked = ImGui::InvisibleButton(
      id, ImVec2(std::max(box.width(), 1.0f), std::max(box.height(), 1.0f)),
      ImGuiButtonFlags_PressedOnClickRelease);
  ImGui::SetItemAllowOverlap();
  hit.hovered = ImGui::IsItemHovered();
  hit.held = ImGui::IsItemActive();
  // True on the second press, thus before the release that sets clicked.
  hit.double_clicked = hit.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  ImGui::SetCursorScreenPos(cursor);
  return hit;
}

void hover_text(std::string_view text) {
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

void begin_scroll_area(std::string_view salt, const Box& rect) {
  ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
  const ImGuiID id = ImGui::GetID(salt.data(), salt.data() + salt.size());
  // The padding is read when the child begins, so it is pushed before and popped right after,
  // leaving windows opened inside unaffected.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // A rect smaller than 64 points still gets a 64 point child, which then reaches past it. The bar
  // is hidden, but the wheel still scrolls.
  ImGui::BeginChild(id, ImVec2(std::max(rect.width(), 64.0f), std::max(rect.height(), 64.0f)),
                    false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar();
}

void end_scroll_area() { ImGui::EndChild(); }

}  // namespace qv
