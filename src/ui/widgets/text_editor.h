// The wrapping multi-line editor of the composer: the text wraps at the editor's width, Enter
// sends and Shift+Enter starts a new line, the usual keys move and select, Ctrl+A/C/X/V use
// the clipboard, and the input method is told where the cursor is. The selectable label is the
// same text area without edits.
//
// Thread-safety: interface thread, inside a frame.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::size_t kMessageLimit = 4000;  // code points

struct TextEditorResponse {
  bool changed = false;
  bool submitted = false;  // Enter without Shift
  bool focused = false;
  float height = 0;  // the height the text took
};

// An editor `width` wide at the cursor position, growing with its text from `min_lines` rows;
// `hint` shows while the text is empty. Identified by `id` within the current id scope.
TextEditorResponse wrapping_text_editor(std::string_view id, std::string& text,
                                        std::string_view hint, std::size_t limit, float width,
                                        int min_lines);

// Gives the editor `id` of the current id scope the keyboard focus, as a click on it would.
void focus_text_editor(std::string_view id);

// A read-only wrapped text the user can select with the pointer and copy with Ctrl+C.
TextEditorResponse wrapping_selectable_label(std::string_view id, const std::string& text,
                                             float width);

}  // namespace qv
