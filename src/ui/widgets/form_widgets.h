// The form widgets the dialogs share: text fields with and without a caption, segmented
// tabs, a switch row, the colour-swatch picker, the join button, a percent slider, the audio
// device picker and the 16-bit number field; and the settings key of a mailbox read cursor.
// Each claims full-width rows in the current layout.
//
// Thread-safety: interface thread, inside a frame; the pure helpers anywhere.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "ui/shell/pane_geometry.h"  // Box

namespace qv {

// --- Pure helpers ---------------------------------------------------------------------------

// Segment `index` of `count` across a 41-point `row`.
Box segment_box(const Box& row, std::size_t count, std::size_t index);

// The spacing of the seven swatches on a row `width` wide: min(width / 7, 49).
float swatch_spacing(float width);

// A typed or dragged value for a 16-bit field: below 0 is 0, above 65535 is 65535, and a
// fraction is cut off.
std::uint16_t clamp_to_u16(double value);

// The settings key of a mailbox read cursor: "cursor-" and the 64 lower-case hexadecimal digits
// of the BLAKE3 hash of `id`.
std::string mailbox_cursor_key(const Bytes32& id);

// --- Widgets --------------------------------------------------------------------------------

struct TextFieldResponse {
  bool changed = false;
  bool focused = false;
  bool submitted = false;  // Enter in a single-line field
};

// A text editor in `rect` over its rounded background, with `hint` while empty and at most
// `limit` characters (code points); one row unless `multi_line`. The toolkit knows the field by
// `id` within the current window and ID scope, never by where `text` lives: the frame moves an
// open dialog's form between frames, and a field keyed by an address would lose the keyboard
// whenever the form's place changed.
TextFieldResponse text_field_in_rect(const Box& rect, std::string_view id, std::string& text,
                                     std::string_view hint, std::size_t limit, bool multi_line);

// A caption and a single-line field under it, known by its caption.
void labeled_text_field(std::string_view caption, std::string& text, std::string_view hint,
                        std::size_t limit);

// Tabs of `labels` with `chosen` highlighted: the index of the last one clicked, else `chosen`.
std::size_t segmented_tabs(std::span<const std::string_view> labels, std::size_t chosen);

// A row with a label and a switch: the new state.
bool toggle_row(std::string_view label, bool on);

// Seven coloured circles; a click stores its index in `chosen`.
void color_swatch_picker(std::uint8_t& chosen);

// The "Join server" button on its row: clicked.
bool join_server_button();

// A label with the value as a percentage, and a slider from 0 to 2 under it.
void percent_slider_row(std::string_view label, float& value);

// A caption and a drop-down of "System default" and the device names; choosing one stores its
// name in `chosen` (empty for the default).
void device_picker(std::string_view caption, std::string& chosen,
                   std::span<const std::string> devices);

// A number field bound to a 16-bit value: what is typed or dragged is held by clamp_to_u16.
// True when the value changed.
bool number_field_u16(std::string_view label, std::uint16_t& value);

// One selectable row per (value, label) option, the current one marked; choosing a row sets
// `current`. True only when the choice differs from the one before.
struct ChoiceOption {
  std::uint8_t value;
  std::string_view label;
};
bool choice_list(std::string_view id, std::span<const ChoiceOption> options, std::uint8_t& current);

// The green link icon centred on (x, y).
void link_icon_green(float x, float y);

}  // namespace qv
