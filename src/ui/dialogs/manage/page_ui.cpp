/*
 * Implements the pages' widget calls with ImGui. Most calls pass straight to a shared widget,
 * while the position field, the drop-down, the override buttons and the member header are laid out
 * here. These custom rows claim their space with full_width_row and then paint or place items at
 * absolute coordinates inside it. Widget ids come from labels, indexes or begin_id, and each push
 * needs its pop before the frame goes on.
 */
#include "ui/dialogs/manage/page_ui.h"

#include <algorithm>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "ui/style/fonts.h"
#include "ui/style/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/form_widgets.h"

namespace qv {

namespace wc = widget_colour;

namespace {

constexpr std::uint16_t kCheck = 459;
constexpr std::uint16_t kCross = 2496;
constexpr std::uint16_t kMinus = 1497;

// The premultiplied fill of a chosen override button: its colour at alpha 47.
Rgba faint(Rgba colour) {
  // The product is computed as int, so it cannot overflow a byte: 255 becomes 47, and 120 becomes
  // 5640 / 255, cut to 22. No channel exceeds the alpha, as premultiplied colour requires.
  const auto scale = [](std::uint8_t c) { return static_cast<std::uint8_t>(c * 47 / 255); };
  return {scale(colour.r), scale(colour.g), scale(colour.b), 47};
}

}  // namespace

void ToolkitPageUi::heading(std::string_view text) { field_caption(text); }

void ToolkitPageUi::paragraph(std::string_view text) { muted_paragraph(text); }

void ToolkitPageUi::separator() { separator_line(); }

bool ToolkitPageUi::nav_row(std::string_view label, std::uint16_t icon, Rgba colour) {
  return nav_row_button(label, icon, colour);
}

bool ToolkitPageUi::submit_row(std::string_view label) { return main_button(kCheck, label); }

bool ToolkitPageUi::toggle(std::string_view label, bool on) { return toggle_row(label, on); }

void ToolkitPageUi::text_field(std::string_view caption, std::string& text, std::string_view hint,
                               std::size_t limit) {
  labeled_text_field(caption, text, hint, limit);
}

void ToolkitPageUi::swatches(std::uint8_t& chosen) { color_swatch_picker(chosen); }

std::size_t ToolkitPageUi::tabs(std::span<const std::string_view> labels, std::size_t chosen) {
  return segmented_tabs(labels, chosen);
}

void ToolkitPageUi::position_row(std::string_view label, std::uint16_t& value) {
  const Box row = full_width_row(36);
  const float cy = (row.y0 + row.y1) / 2;
  paint_clipped_text(*ImGui::GetWindowDrawList(), {row.x0, row.y0, row.x1 - 120, row.y1}, label,
                     font_medium(14), 14, wc::kCaption);
  // The drag field: 90 wide and 33 tall, ending a point before the row's right edge.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  // The field is placed by hand inside a row that is already claimed, so the cursor saved above is
  // put back at the end; otherwise the next row would start from the field.
  ImGui::SetCursorScreenPos(ImVec2(row.x1 - 91, cy - 16.5f));
  const ImGuiStyle& style = ImGui::GetStyle();
  // ImGui makes a field as tall as the font plus twice the padding, so a 13-point font needs 10
  // above and below to reach 33. The maximum keeps the padding from going negative with a font
  // taller than 33.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(style.FramePadding.x, std::max(0.0f, (33 - ImGui::GetFontSize()) / 2)));
  ImGui::SetNextItemWidth(90);
  int typed = value;
  ImGui::PushID(label.data(), label.data() + label.size());
  // A quarter step per pixel means four pixels of dragging move the position by one. AlwaysClamp
  // applies the range to typed numbers too, not just to dragging.
  if (ImGui::DragInt("##position", &typed, 0.25f, 0, 65535, "%d", ImGuiSliderFlags_AlwaysClamp)) {
    value = clamp_to_u16(typed);
  }
  ImGui::PopID();
  ImGui::PopStyleVar();
  ImGui::SetCursorScreenPos(after);
}

std::optional<std::size_t> ToolkitPageUi::drop_down(std::string_view id, std::string_view preview,
                                                    std::span<const std::string_view> entries) {
  // Stays empty while the list is closed or no entry is clicked.
  std::optional<std::size_t> chosen;
  const std::string label = "##" + std::string(id);
  const std::string shown(preview);
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  if (ImGui::BeginCombo(label.c_str(), shown.c_str())) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The index serves as id, so entries with the same text remain separate items.
      ImGui::PushID(static_cast<int>(i));
      const std::string entry(entries[i]);
      if (ImGui::Selectable(entry.c_str(), entries[i] == preview)) chosen = i;
      ImGui::PopID();
    }
    // ImGui allows EndCombo only after a BeginCombo that returned true.
    ImGui::EndCombo();
  }
  return chosen;
}

std::optional<OverrideState> ToolkitPageUi::override_row(std::string_view label,
                                                         OverrideState state, bool touched) {
  const Box row = full_width_row(34);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float cy = (row.y0 + row.y1) / 2;
  paint_clipped_text(draw, {row.x0, row.y0, row.x1 - 107, row.y1}, label, font_medium(14), 14,
                     touched ? wc::kBrightText : wc::kCaption);
  struct Choice {
    OverrideState state;
    float from_right;
    std::uint16_t icon;
    Rgba colour;
    const char* name;
  };
  // The buttons are 30 wide with centres 34 apart, which leaves gaps of 4. In a row ending at 400
  // the centres are 316, 350 and 384; the first button starts at 301, 8 past the end of the
  // label's box.
  static constexpr Choice kChoices[] = {
      {OverrideState::Deny, 84, kCross, colour::kDanger, "Deny"},
      {OverrideState::Inherit, 50, kMinus, colour::kMutedText, "Inherit"},
      {OverrideState::Allow, 16, kCheck, colour::kSuccess, "Allow"},
  };
  std::optional<OverrideState> clicked;
  // Each row repeats the same three button names, so the label is pushed to keep their ids
  // distinct.
  ImGui::PushID(label.data(), label.data() + label.size());
  for (const Choice& choice : kChoices) {
    const float cx = row.x1 - choice.from_right;
    const ImVec2 a(cx - 15, cy - 15);
    const ImVec2 b(cx + 15, cy + 15);
    const ImGuiID id = ImGui::GetID(choice.name);
    const ImRect rect(a, b);
    // Registers the button with ImGui for hovering and navigation. No ItemSize call goes with it,
    // because the row has already claimed the space.
    ImGui::ItemAdd(rect, id);
    bool hovered = false;
    bool held = false;
    // A click on the state already in force is reported as well; setting it again changes nothing.
    if (ImGui::ButtonBehavior(rect, id, &hovered, &held)) clicked = choice.state;
    const bool current = choice.state == state;
    const Rgba fill = current ? faint(choice.colour) : hovered ? wc::kHoverFill : wc::kRowFill;
    draw.AddRectFilled(a, b, packed_rgba(fill), 7);
    paint_icon(cx, cy, choice.icon, 16, current ? choice.colour : colour::kFaintText);
    if (hovered) ImGui::SetTooltip("%s", choice.name);
  }
  ImGui::PopID();
  return clicked;
}

bool ToolkitPageUi::slider(std::string_view label, float& value) {
  const float before = value;
  percent_slider_row(label, value);
  // Compares the values themselves, so a click that leaves the slider where it was does not count
  // as a change.
  return value != before;
}

void ToolkitPageUi::member_header(const MemberHeader& header) {
  const Box row = full_width_row(65);
  const float cy = (row.y0 + row.y1) / 2;
  avatar(avatars_, header.avatar, row.x0 + 32, cy, 53,
         header.online ? colour::kSuccess : colour::kFaintText);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float left = row.x0 + 75;
  // Keeps the text boxes from turning inside out in a row narrower than 75; they shrink to zero
  // width instead.
  const float right = std::max(left, row.x1);
  paint_clipped_text(draw, {left, row.y0 + 3, right, row.y0 + 32}, header.name, font_bold(20), 20,
                     wc::kBrightText);
  paint_clipped_text(draw, {left, row.y0 + 32, right, row.y0 + 57}, header.subtitle,
                     font_medium(13), 13, wc::kMuted);
}

void ToolkitPageUi::copy_to_clipboard(std::string_view text) {
  ImGui::SetClipboardText(std::string(text).c_str());
}

void ToolkitPageUi::begin_id(std::uint64_t id) {
  const char* bytes = reinterpret_cast<const char*>(&id);
  // Hashes all eight bytes, since ImGui's integer overload takes an int: cut to 32 bits, 1 and
  // 4294967297 would become the same id.
  ImGui::PushID(bytes, bytes + sizeof id);
}

void ToolkitPageUi::end_id() { ImGui::PopID(); }

}  // namespace qv
