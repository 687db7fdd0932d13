/*
 * Edits a UTF-8 string through an EditState whose cursor and anchor are byte offsets, and lays
 * text out into wrapped lines. An edit that finds a selection removes it first; the string and the
 * cursor then change together and no anchor is left behind. Movements end in edit_move_to, which
 * plants, keeps or drops the anchor. Steps cover whole UTF-8 sequences but rely on starting from a
 * character boundary. wrap_text_into yields lines in rising order of offset, which line_of depends
 * on.
 */
#include "ui/widgets/text_editing.h"

#include <algorithm>

namespace qv {

namespace {

// Bytes of the form 10xxxxxx continue a character; counting or stopping at the others finds where
// characters start.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps by code point, so a letter followed by a combining mark takes two steps. Offset 0 maps to
// itself.
std::size_t previous_boundary(const std::string& text, std::size_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && continuation(text[at])) --at;
  return at;
}

std::size_t next_boundary(const std::string& text, std::size_t at) {
  if (at >= text.size()) return text.size();
  ++at;
  while (at < text.size() && continuation(text[at])) ++at;
  return at;
}

void erase_selection(std::string& text, EditState& state) {
  // Both ends are computed from the cursor and the anchor, so they are read before either changes.
  const std::size_t begin = state.selection_begin(), end = state.selection_end();
  text.erase(begin, end - begin);
  state.cursor = begin;
  state.anchor.reset();
}

}  // namespace

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  // "é" is the bytes C3 A9; only C3 counts, giving 1.
  for (char c : text) n += !continuation(c);
  return n;
}

bool edit_insert(std::string& text, EditState& state, std::string_view typed, std::size_t limit) {
  const bool had_selection = state.has_selection();
  // The selection goes before the count, so a full text can still be replaced: with limit 5,
  // "hello" and "ell" selected, room is 3 and typing "abcd" gives "habco".
  if (had_selection) erase_selection(text, state);
  state.anchor.reset();
  std::string clean;
  clean.reserve(typed.size());
  for (char c : typed) {
    if (c != '\r') clean += c;
  }
  const std::size_t have = count_code_points(text);
  // A text already over the limit gets no room instead of an unsigned wrap-around.
  const std::size_t room = have >= limit ? 0 : limit - have;
  // Keep whole characters, at most `room` of them.
  std::size_t taken = 0, cut = 0;
  while (cut < clean.size()) {
    if (!continuation(clean[cut])) {
      if (taken == room) break;
      ++taken;
    }
    ++cut;
  }
  clean.resize(cut);
  // Nothing fitted or nothing was typed, yet removing the selection has already changed the text.
  if (clean.empty()) return had_selection;
  text.insert(state.cursor, clean);
  state.cursor += clean.size();
  return true;
}

bool edit_backspace(std::string& text, EditState& state) {
  if (state.has_selection()) {
    erase_selection(text, state);
    return true;
  }
  // An anchor equal to the cursor is no selection, but left in place it would become one as soon
  // as the cursor moves.
  state.anchor.reset();
  if (state.cursor == 0) return false;
  const std::size_t from = previous_boundary(text, state.cursor);
  text.erase(from, state.cursor - from);
  state.cursor = from;
  return true;
}

bool edit_delete(std::string& text, EditState& state) {
  if (state.has_selection()) {
    erase_selection(text, state);
    return true;
  }
  state.anchor.reset();
  if (state.cursor >= text.size()) return false;
  text.erase(state.cursor, next_boundary(text, state.cursor) - state.cursor);
  return true;
}

void edit_move_to(EditState& state, std::size_t to, bool select) {
  // The anchor takes the old cursor, so this must come before the cursor is moved. Later selecting
  // moves keep the same anchor.
  if (select && !state.anchor) state.anchor = state.cursor;
  if (!select) state.anchor.reset();
  state.cursor = to;
}

void edit_left(const std::string& text, EditState& state, bool select) {
  if (!select && state.has_selection()) {
    edit_move_to(state, state.selection_begin(), false);
    return;
  }
  edit_move_to(state, previous_boundary(text, state.cursor), select);
}

void edit_right(const std::string& text, EditState& state, bool select) {
  if (!select && state.has_selection()) {
    edit_move_to(state, state.selection_end(), false);
    return;
  }
  edit_move_to(state, next_boundary(text, state.cursor), select);
}

void edit_select_all(const std::string& text, EditState& state) {
  state.anchor = 0;
  state.cursor = text.size();
}

std::string selected_text(const std::string& text, const EditState& state) {
  return text.substr(state.selection_begin(), state.selection_end() - state.selection_begin());
}

std::vector<WrappedLine> wrap_text(std::string_view text, float width,
                                   const std::function<float(std::string_view)>& measure) {
  std::vector<WrappedLine> lines;
  wrap_text_into(lines, text, width, measure);
  return lines;
}

void wrap_text_into(std::vector<WrappedLine>& lines, std::string_view text, float width,
                    const std::function<float(std::string_view)>& measure) {
  lines.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t para_end = newline == std::string_view::npos ? text.size() : newline;
    // Wrap one paragraph.
    std::size_t line = start;
    do {
      std::size_t end = line, last_break = std::string_view::npos;
      while (end < para_end) {
        // Each candidate run is measured whole from the start of the line, up to the end of the
        // next character.
        std::size_t next = end + 1;
        while (next < para_end && continuation(text[next])) ++next;
        // The first character is accepted whatever its width, so every pass advances and a tiny
        // width cannot loop forever.
        if (measure(text.substr(line, next - line)) > width && end > line) break;
        if (text[end] == ' ') last_break = next;
        end = next;
      }
      // With room for three equal characters, "aa bb" stops at offset 3 with last_break 3: the
      // line is {0, 2} and the next starts at 3. "abcdef" has no space and splits into {0, 3} and
      // {3, 6}.
      if (end < para_end && last_break != std::string_view::npos && last_break > line) {
        // Break after the last space that fits; the spaces stay at the end of the line.
        lines.push_back({line, last_break - 1});
        line = last_break;
      } else {
        lines.push_back({line, end});
        line = end;
      }
    } while (line < para_end);
    if (newline == std::string_view::npos) break;
    start = newline + 1;
    if (start == text.size()) {
      lines.push_back({start, start});
      break;
    }
  }
}

std::size_t line_of(const std::vector<WrappedLine>& lines, std::size_t offset) {
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (offset < lines[i + 1].begin) return i;
  }
  // The last line takes any offset beyond its start. An empty list gives 0, which is no valid
  // index, but wrap_text_into produces at least one line.
  return lines.empty() ? 0 : lines.size() - 1;
}

}  // namespace qv
