/*
 * Draws the dialogs' form controls by hand over the toolkit's input handling: an invisible button
 * or an unframed editor takes the input, and the shapes and text are painted at fixed offsets from
 * a claimed row. Nothing is kept here between frames; the caller owns each value and passes it in
 * again. Widgets that place items inside their row save the layout cursor after claiming it and
 * put it back at the end, so the next widget starts below the row. A click therefore usually shows
 * in the painting one frame later.
 */
#include "ui/widgets/form_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "crypto/hash.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/style/fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace wc = widget_colour;

namespace {

// The picker stores an index into this table, so reordering the entries changes the colour an
// index stands for. The count of 7 is repeated in swatch_spacing and in the picker's loop.
constexpr Rgba kSwatches[7] = {{186, 169, 255, 255}, {98, 224, 180, 255}, {255, 199, 121, 255},
                               {120, 190, 253, 255}, {247, 157, 196, 255}, {255, 122, 141, 255},
                               {166, 217, 133, 255}};

struct LimitData {
  std::size_t limit;
};

// What field_callback needs for one editor, reached through the toolkit's user data pointer. It
// lives on the stack of text_field_in_rect and is used only during that call.
struct FieldState {
  LimitData limit;
  std::string* text;
};

// Serves two events of the text editor. On resize it sets the string to the new length and hands
// back its data pointer, since growing the string may have moved its buffer; without that the
// toolkit would go on writing to the old one. On edit it enforces the character limit.
int field_callback(ImGuiInputTextCallbackData* data) {
  auto* state = static_cast<FieldState*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    state->text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = state->text->data();
  } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
    // Cut a paste or a typed run that went past the limit, at a character boundary.
    std::size_t count = 0, cut = static_cast<std::size_t>(data->BufTextLen);
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted. With
    // limit 3 and "aébc" the characters start at bytes 0, 1, 3 and 4; the fourth start meets count
    // 3, so the cut falls at byte 4 and "aéb" stays.
    for (int i = 0; i < data->BufTextLen; ++i) {
      if ((static_cast<unsigned char>(data->Buf[i]) & 0xC0) != 0x80 && count++ == state->limit.limit) {
        cut = static_cast<std::size_t>(i);
        break;
      }
    }
    if (cut < static_cast<std::size_t>(data->BufTextLen)) {
      // The excess goes from the end of the text, even when the new characters were typed in the
      // middle.
      data->DeleteChars(static_cast<int>(cut), data->BufTextLen - static_cast<int>(cut));
    }
  }
  return 0;
}

}  // namespace

// Insets the segments 4 points from the row's edges and leaves 1 point between neighbours. On a
// row 308 wide with 3 segments each step is 100, so segment 1 runs from x0 + 104 to x0 + 203. A
// count of 0 is taken as 1 to avoid dividing by zero.
Box segment_box(const Box& row, std::size_t count, std::size_t index) {
  const float t = (row.width() - 8) / static_cast<float>(std::max<std::size_t>(count, 1));
  const float x = row.x0 + 4 + static_cast<float>(index) * t;
  return {x, row.y0 + 4, x + std::max(t - 1, 0.0f), row.y0 + 37};
}

float swatch_spacing(float width) { return std::min(width / 7, 49.0f); }

std::uint16_t clamp_to_u16(double value) {
  // Written as a negation so that a value that is not a number also gives 0; converting it to an
  // integer would be undefined.
  if (!(value > 0)) return 0;
  if (value >= 65535) return 65535;
  return static_cast<std::uint16_t>(std::floor(value));
}

// The key has a fixed length of 71 characters, whatever the id. A cursor stored under this key is
// found again only while the prefix and the hash stay the same.
std::string mailbox_cursor_key(const Bytes32& id) {
  const Bytes32 hash = blake3_hash(ByteSpan(id.data(), id.size()));
  return "cursor-" + to_hex(ByteSpan(hash.data(), hash.size()));
}

// Layers the field in order: background, the toolkit's editor with a transparent frame, then the
// outline, which comes last because its colour depends on the focus known only after the editor
// has run. The layout cursor is left wherever the editor put it, so a caller that goes on laying
// out must restore it.
TextFieldResponse text_field_in_rect(const Box& rect, std::string_view id, std::string& text,
                                     std::string_view hint, std::size_t limit, bool multi_line) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  fill_rounded_rect(draw, rect, 9, wc::kFieldBackground);
  ImGui::SetCursorScreenPos(ImVec2(rect.x0 + 11, rect.y0 + 6));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, packed_rgba(wc::kBrightText));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  FieldState state{{limit}, &text};
  const ImGuiInputTextFlags flags =
      ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
  const float width = std::max(rect.width() - 22, 4.0f);
  // The toolkit takes a null-terminated hint, which a string_view does not promise.
  const std::string hint_text(hint);
  ImGui::PushID(id.data(), id.data() + id.size());
  TextFieldResponse response;
  if (multi_line) {
    // The size passed is the string's capacity plus its terminator; when the text needs more, the
    // toolkit asks for it through the resize event.
    response.changed = ImGui::InputTextMultiline(
        "##field", text.data(), text.capacity() + 1,
        ImVec2(width, std::max(rect.height() - 12, ImGui::GetTextLineHeight() * 4)), flags,
        field_callback, &state);
  } else {
    ImGui::SetNextItemWidth(width);
    response.submitted = ImGui::InputTextWithHint("##field", hint_text.c_str(), text.data(),
                                                  text.capacity() + 1,
                                                  flags | ImGuiInputTextFlags_EnterReturnsTrue,
                                                  field_callback, &state);
    // With EnterReturnsTrue the return value reports Enter and not edits, so edits are read from
    // the item itself. This and the focus query refer to the last item, so no other item may come
    // between.
    response.changed = ImGui::IsItemEdited();
  }
  response.focused = ImGui::IsItemActive();
  ImGui::PopID();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(2);
  // The multi-line editor takes no hint, so it is painted here at the editor's own text origin
  // while the field is empty and not being edited.
  if (multi_line && text.empty() && !response.focused) {
    draw.AddText(ImVec2(rect.x0 + 11, rect.y0 + 6), packed_rgba(wc::kMuted), hint_text.c_str());
  }
  outline_rounded_rect(draw, rect, 9, response.focused ? wc::kFocusedBorder : wc::kFieldBorder);
  return response;
}

void labeled_text_field(std::string_view caption, std::string& text, std::string_view hint,
                        std::size_t limit) {
  field_caption(caption);
  const Box row = full_width_row(41);
  // Taken after the row is claimed and before the field moves the cursor, so that layout resumes
  // below the row.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  text_field_in_rect(row, caption, text, hint, limit, false);
  ImGui::SetCursorScreenPos(after);
}

std::size_t segmented_tabs(std::span<const std::string_view> labels, std::size_t chosen) {
  const Box row = full_width_row(41);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  fill_rounded_rect(draw, row, 10, wc::kFieldBackground);
  std::size_t result = chosen;
  const ImVec2 after = ImGui::GetCursorScreenPos();
  // Each row of tabs gets its own id scope: a dialog can show two rows in one window, and
  // segments known by their index alone would share ids across the rows, so that a press on
  // one row's segment is released by the other row's.
  const std::string_view scope = labels.empty() ? std::string_view() : labels.front();
  ImGui::PushID(scope.data(), scope.data() + scope.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const Box seg = segment_box(row, labels.size(), i);
    ImGui::SetCursorScreenPos(ImVec2(seg.x0, seg.y0));
    ImGui::PushID(static_cast<int>(i));
    // The toolkit asserts on a button of zero size, hence the width of at least 1 on a very narrow
    // row.
    const bool clicked = ImGui::InvisibleButton("segment", ImVec2(std::max(seg.width(), 1.0f), seg.height()));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (i == chosen) {
      fill_rounded_rect(draw, seg, 8, wc::kChosenFill);
    } else if (hovered) {
      fill_rounded_rect(draw, seg, 8, wc::kRowFill);
    }
    ImFont* font = font_bold(13);
    const ImVec2 size = font->CalcTextSizeA(13, 1e9f, 0, labels[i].data(), labels[i].data() + labels[i].size());
    draw.AddText(font, 13, ImVec2((seg.x0 + seg.x1 - size.x) / 2, (seg.y0 + seg.y1 - size.y) / 2),
                 packed_rgba(i == chosen ? wc::kLightViolet : wc::kMuted), labels[i].data(),
                 labels[i].data() + labels[i].size());
    // Only the result changes; the highlight follows `chosen`, so it moves once the caller passes
    // the new index back in.
    if (clicked) result = i;
  }
  ImGui::PopID();
  ImGui::SetCursorScreenPos(after);
  return result;
}

bool toggle_row(std::string_view label, bool on) {
  const Box row = full_width_row(34);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(row.x0, row.y0));
  ImGui::PushID(label.data(), label.data() + label.size());
  const bool clicked = ImGui::InvisibleButton("toggle", ImVec2(std::max(row.width(), 1.0f), 34));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImGui::SetCursorScreenPos(after);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (hovered) fill_rounded_rect(draw, row, 7, wc::kRowFill);
  // The label ends 48 points from the right edge, 9 short of the switch track, so a long label is
  // clipped before it reaches the switch.
  paint_clipped_text(draw, {row.x0 + 2, row.y0, row.x0 + 2 + std::max(row.width() - 50, 0.0f), row.y1},
                     label, font_medium(14), 14, on ? wc::kBrightText : wc::kCaption);
  const float cy = (row.y0 + row.y1) / 2;
  const Box track{row.x1 - 39, cy - 10, row.x1 - 2, cy + 10};
  fill_rounded_rect(draw, track, 10, on ? wc::kAccent : wc::kFieldBorder);
  // The track is 37 wide, so knob centres at 10 and 27 lie equally far from its two ends.
  draw.AddCircleFilled(ImVec2(track.x0 + (on ? 27.0f : 10.0f), cy), 7,
                       packed_rgba(on ? wc::kDarkText : wc::kBrightText));
  return clicked ? !on : on;
}

void color_swatch_picker(std::uint8_t& chosen) {
  const Box row = full_width_row(41);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  // From a row width of 343 upwards the spacing stays at 49. Below 231 it falls under the 33-point
  // buttons, whose areas then overlap.
  const float g = swatch_spacing(row.width());
  const float cy = (row.y0 + row.y1) / 2;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  for (std::uint8_t i = 0; i < 7; ++i) {
    const float cx = row.x0 + 18 + i * g;
    draw.AddCircleFilled(ImVec2(cx, cy), 13, packed_rgba(kSwatches[i]));
    if (i == chosen) paint_icon(cx, cy, 459, 17, wc::kDarkText);
    ImGui::SetCursorScreenPos(ImVec2(cx - 16.5f, cy - 16.5f));
    ImGui::PushID(i);
    // Runs after this circle's mark was painted, so a newly chosen circle gets its mark on the
    // next frame.
    if (ImGui::InvisibleButton("swatch", ImVec2(33, 33))) chosen = i;
    ImGui::PopID();
  }
  ImGui::SetCursorScreenPos(after);
}

bool join_server_button() {
  ImGui::Dummy(ImVec2(0, 6));
  const Box row = full_width_row(41);
  return filled_button(row, 1379, "Join server", wc::kAccent, wc::kDarkText);
}

// Paints the label and the right-aligned percentage first, so the number is the value from before
// this frame's drag. The slider's own format is empty, which keeps it from printing the value a
// second time.
void percent_slider_row(std::string_view label, float& value) {
  const Box row = full_width_row(22);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float cy = (row.y0 + row.y1) / 2;
  ImFont* medium = font_medium(14);
  draw.AddText(medium, 14, ImVec2(row.x0, cy - 7), packed_rgba(wc::kCaption), label.data(),
               label.data() + label.size());
  char percent[16];
  const int n = std::snprintf(percent, sizeof percent, "%.0f%%", static_cast<double>(value * 100));
  ImFont* bold = font_bold(14);
  const float w = bold->CalcTextSizeA(14, 1e9f, 0, percent, percent + n).x;
  draw.AddText(bold, 14, ImVec2(row.x1 - w, cy - 7), packed_rgba(wc::kLightViolet), percent,
               percent + n);
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  ImGui::PushID(label.data(), label.data() + label.size());
  if (ImGui::SliderFloat("##percent", &value, 0.0f, 2.0f, "")) {
    // Rounds only when the slider moved: 1.237 becomes 1.24, while a value the caller set is left
    // as it is.
    value = std::round(value * 100) / 100;  // steps of 0.01
  }
  ImGui::PopID();
}

void device_picker(std::string_view caption, std::string& chosen,
                   std::span<const std::string> devices) {
  field_caption(caption);
  const std::string id(caption);
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  // The preview is the stored name itself, so a device that is no longer in the list still shows
  // as chosen.
  if (ImGui::BeginCombo(("##" + id).c_str(), chosen.empty() ? "System default" : chosen.c_str())) {
    if (ImGui::Selectable("System default", chosen.empty())) chosen.clear();
    for (std::size_t i = 0; i < devices.size(); ++i) {
      // Ids come from the index, so two devices of the same name remain separate rows.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(devices[i].c_str(), devices[i] == chosen)) chosen = devices[i];
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

// Edits a double copy so that entries outside 16 bits reach clamp_to_u16 instead of wrapping:
// 70000 is held as 65535 and -5 as 0. If the held result equals the old value, as with 70000 typed
// over 65535, it returns false.
bool number_field_u16(std::string_view label, std::uint16_t& value) {
  double typed = value;
  ImGui::PushID(label.data(), label.data() + label.size());
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  const double step = 1;
  const bool edited = ImGui::InputScalar("##number", ImGuiDataType_Double, &typed, &step, nullptr,
                                         "%.0f");
  ImGui::PopID();
  if (!edited) return false;
  const std::uint16_t held = clamp_to_u16(typed);
  const bool changed = held != value;
  value = held;
  return changed;
}

bool choice_list(std::string_view id, std::span<const ChoiceOption> options, std::uint8_t& current) {
  ImGui::PushID(id.data(), id.data() + id.size());
  const std::uint8_t before = current;
  for (const ChoiceOption& option : options) {
    // Rows are told apart by option value, so labels may repeat but values must differ.
    ImGui::PushID(option.value);
    const std::string label(option.label);
    if (ImGui::Selectable(label.c_str(), option.value == current)) current = option.value;
    ImGui::PopID();
  }
  ImGui::PopID();
  return current != before;
}

void link_icon_green(float x, float y) { paint_icon(x, y, 1333, 19, wc::kSuccess); }

}  // namespace qv
