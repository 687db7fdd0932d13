/*
 * Paints the buttons and rows by hand on the window's draw list while the toolkit decides hovering
 * and clicks. A button takes a rect, either from its caller or claimed through full_width_row,
 * passes it to interact, then picks its colours from the returned state and paints fill, icon and
 * label. Because interact runs before the painting, the colours reflect the current frame, and a
 * missing font costs only the text, not the click.
 */
#include "ui/widgets/buttons.h"

#include <algorithm>
#include <cfloat>

#include "imgui.h"
#include "imgui_internal.h"
#include "ui/style/fonts.h"
#include "ui/style/icons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace {

struct Pressed {
  bool clicked = false;
  bool hovered = false;
  bool held = false;
};

// Registers the rect as an item and runs the toolkit's button logic over it.
Pressed interact(const Box& rect, std::string_view name, std::uint16_t icon) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The label is hashed within the window's id scope and the icon number is hashed on top, so
  // equal labels with different icons still get different ids.
  ImGuiID id = window->GetID(name.data(), name.data() + name.size());
  id = ImHashData(&icon, sizeof(icon), id);
  // The toolkit keeps only the ids it handed out alive; this one is derived, and a press held
  // past the next frame would otherwise be dropped as the id of a vanished item.
  ImGui::KeepAliveID(id);
  const ImRect bb(rect.x0, rect.y0, rect.x1, rect.y1);
  Pressed out;
  // ItemAdd refuses an item that is clipped away; the button then reports no click, hover or hold.
  if (!ImGui::ItemAdd(bb, id)) return out;
  out.clicked = ImGui::ButtonBehavior(bb, id, &out.hovered, &out.held);
  return out;
}

float width_of(ImFont* font, float size, std::string_view text) {
  return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

// Centres vertically by treating the font size as the line height, not by measuring the glyphs.
void paint_text_centred(ImDrawList& draw, ImFont* font, float size, float cx, float cy,
                        std::string_view text, Rgba colour) {
  const float w = width_of(font, size, text);
  draw.AddText(font, size, ImVec2(cx - w / 2, cy - size / 2), packed_rgba(colour), text.data(),
               text.data() + text.size());
}

}  // namespace

float filled_button_text_size(float height) { return height >= 32 ? 14.0f : 13.0f; }

// With an icon and a label 80 wide, a width of 120 exceeds 114 and shows both. At 100 the icon is
// dropped, since 80 still fits in 94, and at 80 the label is clipped.
ButtonFace filled_button_face(float width, float label_width, bool has_icon) {
  if (has_icon && width > 34 + label_width) return ButtonFace::IconAndLabel;
  if (label_width <= width - 6) return ButtonFace::Label;
  return ButtonFace::ClippedLabel;
}

// A side of 32 gives 17.28, while 20 is raised to 14 and 40 is held at 21.
float icon_button_icon_size(float side) { return std::clamp(0.54f * side, 14.0f, 21.0f); }

void paint_icon(float cx, float cy, std::uint16_t number, float size, Rgba colour) {
  const FontSet* fonts = registered_fonts();
  if (fonts == nullptr) return;
  ImFont* font = fonts->get(FontFamily::Icons, size);
  const IconText glyph = icon_text(number);
  paint_text_centred(*ImGui::GetWindowDrawList(), font, size, cx, cy, glyph.view(), colour);
}

bool filled_button(const Box& rect, std::uint16_t icon, std::string_view label, Rgba fill,
                   Rgba text) {
  const Pressed p = interact(rect, label, icon);
  // The pressed colour needs the pointer still over the button; dragging off while holding returns
  // it to the resting fill.
  const Rgba face = p.held && p.hovered ? pressed_fill(fill) : p.hovered ? hovered_fill(fill) : fill;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  fill_rounded_rect(draw, rect, 9, face);
  const float size = filled_button_text_size(rect.height());
  ImFont* font = font_bold(size);
  // Without a font the button stays usable: its fill is painted and the click is still returned.
  if (font == nullptr) return p.clicked;
  const float tw = width_of(font, size, label);
  const float cx = (rect.x0 + rect.x1) / 2, cy = (rect.y0 + rect.y1) / 2;
  switch (filled_button_face(rect.width(), tw, icon != kNoIcon)) {
    case ButtonFace::IconAndLabel:
      // Shifting the label right by 11 makes room for the 16-point icon and keeps the pair nearly
      // centred. With cx 100 and a label 80 wide, the icon spans 48 to 64 and the label 71 to 151.
      paint_icon(cx + 11 - tw / 2 - 15, cy, icon, 16, text);
      paint_text_centred(draw, font, size, cx + 11, cy, label, text);
      break;
    case ButtonFace::Label:
      paint_text_centred(draw, font, size, cx, cy, label, text);
      break;
    case ButtonFace::ClippedLabel:
      paint_clipped_text(draw, {rect.x0 + 6, rect.y0, rect.x1 - 6, rect.y1}, label, font, size,
                         text);
      break;
  }
  return p.clicked;
}

bool icon_button(float cx, float cy, float side, std::uint16_t icon, std::string_view tooltip,
                 Rgba colour) {
  const Box rect{cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2};
  // The tooltip doubles as the id text, so buttons with the same icon and an empty tooltip share
  // an id within one scope.
  const Pressed p = interact(rect, tooltip, icon);
  if (p.hovered) {
    fill_rounded_rect(*ImGui::GetWindowDrawList(), rect, 8, widget_colour::kHoverFill);
    if (!tooltip.empty()) {
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(tooltip.data(), tooltip.data() + tooltip.size());
      ImGui::EndTooltip();
    }
  }
  paint_icon(cx, cy, icon, icon_button_icon_size(side),
             p.hovered ? widget_colour::kBrightText : colour);
  return p.clicked;
}

Box full_width_row(float height) {
  // The position is read first because Dummy moves the cursor past the row.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  ImGui::Dummy(ImVec2(width, height));
  return {at.x, at.y, at.x + width, at.y + height};
}

bool main_button(std::uint16_t icon, std::string_view label) {
  ImGui::Dummy(ImVec2(0, 6));
  return filled_button(full_width_row(41), icon, label, widget_colour::kAccent,
                       widget_colour::kDarkText);
}

bool nav_row_button(std::string_view label, std::uint16_t icon, Rgba icon_colour) {
  const Box row = full_width_row(41);
  const Pressed p = interact(row, label, icon);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  fill_rounded_rect(draw, row, 9, p.hovered ? widget_colour::kHoverFill : widget_colour::kRowFill);
  const float cy = (row.y0 + row.y1) / 2;
  paint_icon(row.x0 + 20, cy, icon, 17, icon_colour);
  // Alpha is left out of the comparison. A match gives the label the icon's colour too, instead of
  // the usual bright text.
  const bool danger = icon_colour.r == widget_colour::kDanger.r &&
                      icon_colour.g == widget_colour::kDanger.g &&
                      icon_colour.b == widget_colour::kDanger.b;
  // The label box starts 39 in and stops 26 short of the right edge. In a row 200 wide it runs
  // from 39 to 174, clear of the trailing icon at 177 to 193. The lower bound of 0 keeps a very
  // narrow row from producing an inverted box.
  paint_clipped_text(draw, {row.x0 + 39, row.y0, row.x0 + 39 + std::max(row.width() - 65, 0.0f), row.y1},
                     label, font_medium(14), 14, danger ? icon_colour : widget_colour::kBrightText);
  paint_icon(row.x1 - 15, cy, 483, 16, widget_colour::kMuted);
  return p.clicked;
}

void separator_line() {
  const Box row = full_width_row(9);
  const float y = (row.y0 + row.y1) / 2;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(row.x0, y), ImVec2(row.x1, y),
                                      packed_rgba(widget_colour::kSeparator), 1);
}

void field_caption(std::string_view text) {
  ImGui::Dummy(ImVec2(0, 5));
  const Box row = full_width_row(19);
  paint_clipped_text(*ImGui::GetWindowDrawList(), row, text, font_bold(13), 13,
                     widget_colour::kCaption);
}

}  // namespace qv
