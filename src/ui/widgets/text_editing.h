// The editing rules of the wrapping multi-line editor, apart from the toolkit: a text with a
// cursor and an optional selection anchor (byte offsets on character boundaries), edits that
// keep the text within its limit of code points, and the wrapped lines the editor draws and
// moves the cursor over.
//
// Thread-safety: pure functions over values.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct EditState {
  std::size_t cursor = 0;
  std::optional<std::size_t> anchor;  // the other end of the selection

  bool has_selection() const { return anchor && *anchor != cursor; }
  std::size_t selection_begin() const { return anchor ? std::min(*anchor, cursor) : cursor; }
  std::size_t selection_end() const { return anchor ? std::max(*anchor, cursor) : cursor; }
};

// The number of code points of `text`.
std::size_t count_code_points(std::string_view text);

// Replaces the selection (or inserts at the cursor) with `typed`, cut at a character boundary
// so the text holds at most `limit` code points; carriage returns are dropped. True when the
// text changed.
bool edit_insert(std::string& text, EditState& state, std::string_view typed, std::size_t limit);

// Deletes the selection, else the character before (backspace) or after the cursor.
bool edit_backspace(std::string& text, EditState& state);
bool edit_delete(std::string& text, EditState& state);

// One character left or right; with `select` the selection grows, without it a selection
// collapses to its edge.
void edit_left(const std::string& text, EditState& state, bool select);
void edit_right(const std::string& text, EditState& state, bool select);

// Moves the cursor to `to`, growing the selection with `select`.
void edit_move_to(EditState& state, std::size_t to, bool select);

void edit_select_all(const std::string& text, EditState& state);
std::string selected_text(const std::string& text, const EditState& state);

// A wrapped line: bytes [begin, end) drawn on one row (the newline or the wrap's spaces
// excluded).
struct WrappedLine {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The lines of `text` wrapped so that each fits `width` by `measure` (the width of a run of
// text), breaking after spaces where it can and anywhere when a word is longer than a line.
// An empty text, and a text ending in a newline, end with an empty line.
std::vector<WrappedLine> wrap_text(std::string_view text, float width,
                                   const std::function<float(std::string_view)>& measure);
// The same into `lines`, which is cleared first: a caller that keeps the vector allocates
// nothing once it has grown to the text's lines.
void wrap_text_into(std::vector<WrappedLine>& lines, std::string_view text, float width,
                    const std::function<float(std::string_view)>& measure);

// The line holding byte `offset` (a cursor at a wrap point belongs to the next line).
std::size_t line_of(const std::vector<WrappedLine>& lines, std::size_t offset);

}  // namespace qv
