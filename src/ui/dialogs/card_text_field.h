// The card text field: a caption, then a dark rounded card 41 points high holding a frameless
// single-line input, outlined in violet while the input has the keyboard focus and in grey
// otherwise. The text lives in the caller's string and the focus in the toolkit; the field keeps
// nothing of its own. A masked field shows dots for what is typed (the key and passphrase
// fields are masked).
//
// Thread-safety: interface thread, inside a frame.
#pragma once

#include <string>
#include <string_view>

#include "ui/widgets/form_widgets.h"

namespace qv {

// Fills of the card and its outline; nothing is painted for a card without a positive width
// and height.
struct CardPaint {
  bool fill = false;
  bool outline = false;
  bool focused_outline = false;  // the violet one
};
CardPaint card_paint(float width, float height, bool focused);

// `text` must have room reserved for `limit` characters (SecretText does), so that the input
// edits it in place.
TextFieldResponse card_text_field(std::string& text, std::string_view caption,
                                  std::string_view hint, std::size_t limit, bool masked);

}  // namespace qv
