/*
 * Draws a single-line input on a hand-painted card in a fixed order: fill, input, outline. The
 * toolkit's own frame is made transparent and borderless so that the card shows through. The
 * outline comes last because its colour depends on the focus, which is read after the input has
 * run. A callback keeps the caller's string at the right length and within its limit.
 */
#include "ui/dialogs/card_text_field.h"

#include <algorithm>

#include "imgui.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace wc = widget_colour;

namespace {

struct CardField {
  std::string* text;
  std::size_t limit;
};

int card_callback(ImGuiInputTextCallbackData* data) {
  auto* field = static_cast<CardField*>(data->UserData);
  // The string takes the toolkit's new length, and Buf is pointed at it again because resize may
  // have moved the storage.
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    field->text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = field->text->data();
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
    // Cut what goes past the limit at a character boundary.
    std::size_t count = 0;
    // UTF-8 continuation bytes are not counted, so a two-byte letter is one character. With a
    // limit of 3, "abcd" reaches i = 3 with count at 3 and is cut there to "abc".
    for (int i = 0; i < data->BufTextLen; ++i) {
      if ((static_cast<unsigned char>(data->Buf[i]) & 0xC0) != 0x80 && count++ == field->limit) {
        data->DeleteChars(i, data->BufTextLen - i);
        break;
      }
    }
  }
  return 0;
}

}  // namespace

CardPaint card_paint(float width, float height, bool focused) {
  const bool shown = width > 0 && height > 0;
  return CardPaint{shown, shown, shown && focused};
}

TextFieldResponse card_text_field(std::string& text, std::string_view caption,
                                  std::string_view hint, std::size_t limit, bool masked) {
  field_caption(caption);
  const Box card = full_width_row(41);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (card_paint(card.width(), card.height(), false).fill) {
    fill_rounded_rect(draw, card, 9, wc::kFieldBackground);
  }

  ImGui::SetCursorScreenPos(ImVec2(card.x0 + 10, card.y0 + 4));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, packed_rgba(wc::kBrightText));
  const float inner_height = std::max(card.height() - 8, 1.0f);
  // The padding stretches the input over the inner height: 41 less 8 is 33, so a 15-point font
  // gets 9 above and below. The clamps keep a tiny card or a large font from giving negative
  // sizes.
  const float pad_y = std::max((inner_height - ImGui::GetFontSize()) / 2, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, pad_y));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  CardField field{&text, limit};
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize |
                              ImGuiInputTextFlags_CallbackEdit |
                              ImGuiInputTextFlags_EnterReturnsTrue;
  if (masked) flags |= ImGuiInputTextFlags_Password;
  const std::string hint_text(hint);
  // The input's label is the same in each card, so the caption is what tells two fields of one
  // window apart.
  ImGui::PushID(caption.data(), caption.data() + caption.size());
  ImGui::SetNextItemWidth(std::max(card.width() - 20, 1.0f));
  TextFieldResponse response;
  // With EnterReturnsTrue the call returns true on Enter and not on each edit. Edits and focus are
  // asked for right after it, while the input is still the last item.
  response.submitted = ImGui::InputTextWithHint("##card", hint_text.c_str(), text.data(),
                                                text.capacity() + 1, flags, card_callback, &field);
  response.changed = ImGui::IsItemEdited();
  response.focused = ImGui::IsItemActive();
  ImGui::PopID();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);

  // Over the card's edge, after the input.
  const CardPaint paint = card_paint(card.width(), card.height(), response.focused);
  if (paint.outline) {
    outline_rounded_rect(draw, card, 9, paint.focused_outline ? wc::kFocusedBorder : wc::kFieldBorder);
  }
  ImGui::SetCursorScreenPos(after);
  return response;
}

}  // namespace qv
