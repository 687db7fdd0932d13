/*
 * Draws a wrapped text area with the immediate-mode toolkit and applies one frame of mouse,
 * keyboard and clipboard input to it. Each call wraps the text, loads cursor and anchor from the
 * window's storage, lets the pointer move them, and handles keys only while the area has focus.
 * Edits go through the functions of text_editing.h, after which the lines are wrapped again so
 * that drawing matches the text. Cursor, anchor and focus live in storage under keys derived from
 * the widget's id, so the id must stay the same from frame to frame.
 */
#include "ui/widgets/text_editor.h"

#include <SDL.h>

#include <algorithm>
#include <cfloat>

#include "imgui.h"
#include "imgui_internal.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/text_editing.h"

namespace qv {

namespace {

// Where the cursor and anchor live between frames: the toolkit's per-window storage.
struct StoredState {
  ImGuiID cursor, anchor;  // anchor + 1, 0 for none
};

// The widget id seeds the hash, which keeps the entries of several areas in one window apart.
StoredState keys_for(ImGuiID id) { return {ImHashStr("cursor", 0, id), ImHashStr("anchor", 0, id)}; }

EditState load(ImGuiStorage& storage, ImGuiID id, std::size_t size) {
  const StoredState k = keys_for(id);
  EditState state;
  // An area not seen before starts with its cursor at the end. The clamp covers a text that the
  // caller shortened or cleared between frames.
  state.cursor = std::min<std::size_t>(static_cast<std::size_t>(storage.GetInt(k.cursor, static_cast<int>(size))), size);
  const int anchor = storage.GetInt(k.anchor, 0);
  if (anchor > 0) state.anchor = std::min<std::size_t>(static_cast<std::size_t>(anchor - 1), size);
  return state;
}

void store(ImGuiStorage& storage, ImGuiID id, const EditState& state) {
  const StoredState k = keys_for(id);
  storage.SetInt(k.cursor, static_cast<int>(state.cursor));
  // Offset by one because 0 is a valid anchor: an anchor at 0 is stored as 1, and load subtracts
  // it again.
  storage.SetInt(k.anchor, state.anchor ? static_cast<int>(*state.anchor + 1) : 0);
}

bool pressed(ImGuiKey key) {
  const int index = ImGui::GetKeyIndex(key);
  // The true asks for key repeat, so holding an arrow or Backspace keeps acting. A negative index
  // means the key is not mapped.
  return index >= 0 && ImGui::IsKeyPressed(index, true);
}

// The byte of line `line` nearest to x (relative to the line's start).
std::size_t offset_at(const std::string& text, const WrappedLine& line, float x, ImFont* font,
                      float size) {
  std::size_t best = line.begin;
  float best_distance = FLT_MAX;
  // The end of the line is a candidate too, so a click right of the text lands after its last
  // character; the break there keeps the scan from leaving the line.
  for (std::size_t at = line.begin; at <= line.end;) {
    const float w = font->CalcTextSizeA(size, FLT_MAX, 0, text.data() + line.begin, text.data() + at).x;
    const float d = std::fabs(w - x);
    // The strict comparison keeps the earlier offset when two are equally near.
    if (d < best_distance) best_distance = d, best = at;
    if (at == line.end) break;
    ++at;
    while (at < line.end && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return best;
}

// Encodes one code point in one to four bytes: U+00E9 becomes C3 A9, from 0xC0 | 3 and 0x80 |
// 0x29. Values from 0x110000 up append nothing.
void append_utf8(std::string& out, unsigned int c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

namespace {

// The editor and the selectable label share their layout, selection and copying; only an
// editor with `editable` set takes edits.
TextEditorResponse text_area(std::string_view id_text, std::string* editable,
                             const std::string& text, std::string_view hint, std::size_t limit,
                             float width, int min_lines) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGuiIO& io = ImGui::GetIO();
  const ImGuiID id = window->GetID(id_text.data(), id_text.data() + id_text.size());
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const auto measure = [&](std::string_view run) {
    return font->CalcTextSizeA(size, FLT_MAX, 0, run.data(), run.data() + run.size()).x;
  };
  // Kept between calls (one editor is laid out at a time), so an idle frame allocates nothing.
  static thread_local std::vector<WrappedLine> lines;
  // `lines` refers to `text` by offset, so it must be rebuilt on each call: the vector is shared
  // by all areas on this thread.
  wrap_text_into(lines, text, std::max(width, 1.0f), measure);
  const float line_height = size;
  const float height = line_height * static_cast<float>(std::max<int>(min_lines, static_cast<int>(lines.size())));
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImRect bb(origin, ImVec2(origin.x + width, origin.y + height));
  ImGui::ItemSize(bb);
  TextEditorResponse response;
  response.height = height;
  // An area that is clipped away handles no input and draws nothing this frame, but it has already
  // taken its space in the layout and reports its height.
  if (!ImGui::ItemAdd(bb, id)) return response;

  bool hovered = false, held = false;
  // Reacting to the press and not to the release puts the cursor down at once, which gives a
  // following drag its starting point.
  const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  EditState state = load(storage, id, text.size());
  const auto line_at_y = [&](float y) {
    const auto row = static_cast<std::ptrdiff_t>((y - origin.y) / line_height);
    // Dragging above or below the area selects towards the first or last row instead of indexing
    // outside `lines`.
    return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(row, 0, static_cast<std::ptrdiff_t>(lines.size()) - 1));
  };
  if (clicked) {
    const std::size_t row = line_at_y(io.MousePos.y);
    edit_move_to(state, offset_at(text, lines[row], io.MousePos.x - origin.x, font, size), io.KeyShift);
  } else if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0)) {
    const std::size_t row = line_at_y(io.MousePos.y);
    // The first drag step plants the anchor at the clicked offset; later ones only move the
    // cursor.
    edit_move_to(state, offset_at(text, lines[row], io.MousePos.x - origin.x, font, size), true);
  }
  // Keyboard focus stays with the editor from a click on it until a click elsewhere.
  const ImGuiID focus_key = ImHashStr("focus", 0, id);
  if (clicked) storage.SetBool(focus_key, true);
  // A press elsewhere takes the focus away but leaves the stored cursor and anchor as they were.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !hovered) storage.SetBool(focus_key, false);
  const bool focused = storage.GetBool(focus_key, false);
  response.focused = focused;

  if (focused) {
    // Tells the application that typed text is wanted; the selectable label takes keys without
    // asking for text.
    if (editable) io.WantTextInput = true;
    const bool shift = io.KeyShift, ctrl = io.KeyCtrl;
    if (pressed(ImGuiKey_LeftArrow)) edit_left(text, state, shift);
    if (pressed(ImGuiKey_RightArrow)) edit_right(text, state, shift);
    if (pressed(ImGuiKey_Home)) edit_move_to(state, lines[line_of(lines, state.cursor)].begin, shift);
    if (pressed(ImGuiKey_End)) edit_move_to(state, lines[line_of(lines, state.cursor)].end, shift);
    for (ImGuiKey key : {ImGuiKey_UpArrow, ImGuiKey_DownArrow}) {
      if (!pressed(key)) continue;
      const std::size_t row = line_of(lines, state.cursor);
      const bool up = key == ImGuiKey_UpArrow;
      // Up on the first row goes to the start of the text, and Down on the last row to its end.
      if ((up && row == 0) || (!up && row + 1 >= lines.size())) {
        edit_move_to(state, up ? 0 : text.size(), shift);
        continue;
      }
      // The cursor's horizontal position is measured anew for each move, so passing through a
      // short line makes the cursor keep that line's shorter position.
      const float x = measure(std::string_view(text).substr(lines[row].begin, state.cursor - lines[row].begin));
      edit_move_to(state, offset_at(text, lines[up ? row - 1 : row + 1], x, font, size), shift);
    }
    // From here on edits may change the text while `lines` still describes the old one, so the
    // keys that use rows are handled above.
    if (editable && pressed(ImGuiKey_Backspace)) response.changed |= edit_backspace(*editable, state);
    if (editable && pressed(ImGuiKey_Delete)) response.changed |= edit_delete(*editable, state);
    if (ctrl && pressed(ImGuiKey_A)) edit_select_all(text, state);
    if (ctrl && (pressed(ImGuiKey_C) || pressed(ImGuiKey_X)) && state.has_selection()) {
      ImGui::SetClipboardText(selected_text(text, state).c_str());
      // A selection is known to exist here, so edit_backspace removes exactly what was copied.
      if (editable && pressed(ImGuiKey_X)) response.changed |= edit_backspace(*editable, state);
    }
    if (editable && ctrl && pressed(ImGuiKey_V)) {
      if (const char* clip = ImGui::GetClipboardText()) {
        response.changed |= edit_insert(*editable, state, clip, limit);
      }
    }
    if (editable && (pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter))) {
      if (shift) {
        response.changed |= edit_insert(*editable, state, "\n", limit);
      } else {
        // The text is left as it is; clearing it after a submit is up to the caller.
        response.submitted = true;
      }
    }
    if (editable && !ctrl) {
      std::string typed;
      for (int i = 0; i < io.InputQueueCharacters.Size; ++i) {
        const unsigned int c = io.InputQueueCharacters[i];
        // Control characters are dropped here; a line break gets in through Shift+Enter or a
        // paste.
        if (c >= 0x20 && c != 0x7F) append_utf8(typed, c);
      }
      if (!typed.empty()) response.changed |= edit_insert(*editable, state, typed, limit);
      // Emptying the queue keeps a widget handled later in the frame from receiving the same
      // characters.
      io.InputQueueCharacters.resize(0);
    }
    // The drawing below indexes the text through `lines`, and old offsets could lie beyond a
    // shortened text. response.height still holds the value from before the edit.
    if (response.changed) wrap_text_into(lines, text, std::max(width, 1.0f), measure);
    store(storage, id, state);
  }

  // Drawing: selection, text, hint, cursor.
  ImDrawList& draw = *window->DrawList;
  const ImU32 text_colour = packed_rgba(widget_colour::kBrightText);
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const WrappedLine& line = lines[row];
    const float y = origin.y + static_cast<float>(row) * line_height;
    if (state.has_selection() && focused) {
      // Clamping both ends to the row leaves a equal to b on rows outside the selection.
      const std::size_t a = std::clamp(state.selection_begin(), line.begin, line.end);
      const std::size_t b = std::clamp(state.selection_end(), line.begin, line.end);
      // The second condition marks rows whose selected part is empty but where the selection runs
      // on. With "a", an empty line and "b" all selected, the middle row has no width and still
      // gets a strip 4 wide.
      if (b > a || (state.selection_end() > line.end && state.selection_begin() <= line.end)) {
        const float x0 = measure(std::string_view(text).substr(line.begin, a - line.begin));
        const float x1 = measure(std::string_view(text).substr(line.begin, b - line.begin));
        draw.AddRectFilled(ImVec2(origin.x + x0, y), ImVec2(origin.x + std::max(x1, x0 + 4), y + line_height),
                           IM_COL32(147, 122, 247, 90));
      }
    }
    draw.AddText(font, size, ImVec2(origin.x, y), text_colour, text.data() + line.begin,
                 text.data() + line.end);
  }
  if (text.empty()) {
    draw.AddText(font, size, origin, packed_rgba(widget_colour::kMuted), hint.data(),
                 hint.data() + hint.size());
  }
  if (focused && editable) {
    // Uses the same rule as the arrow keys, so a cursor at a wrap point is drawn at the start of
    // the following row.
    const std::size_t row = line_of(lines, state.cursor);
    const float x = origin.x + measure(std::string_view(text).substr(lines[row].begin, state.cursor - lines[row].begin));
    const float y = origin.y + static_cast<float>(row) * line_height;
    draw.AddLine(ImVec2(x, y), ImVec2(x, y + line_height), text_colour, 2);
    // The input method composes at the cursor.
    const SDL_Rect ime{static_cast<int>(x), static_cast<int>(y), 1, static_cast<int>(line_height)};
    SDL_SetTextInputRect(&ime);
  }
  return response;
}

}  // namespace

void focus_text_editor(std::string_view id_text) {
  // Must be called in the same window and id scope as the editor, because both the hash and the
  // storage belong to the current window. It takes effect when the editor is next laid out.
  const ImGuiID id = ImGui::GetCurrentWindow()->GetID(id_text.data(), id_text.data() + id_text.size());
  ImGui::GetStateStorage()->SetBool(ImHashStr("focus", 0, id), true);
}

TextEditorResponse wrapping_text_editor(std::string_view id, std::string& text,
                                        std::string_view hint, std::size_t limit, float width,
                                        int min_lines) {
  // The text is passed twice: as the target of edits and as the text being read, so an edit shows
  // through the second at once.
  return text_area(id, &text, text, hint, limit, width, min_lines);
}

TextEditorResponse wrapping_selectable_label(std::string_view id, const std::string& text,
                                             float width) {
  return text_area(id, nullptr, text, {}, 0, width, 1);
}

}  // namespace qv
