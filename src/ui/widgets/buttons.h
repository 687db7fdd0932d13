// The program's buttons, painted with the toolkit's painter and hit-tested by its item logic:
// a filled button with an optional icon, an icon-only square button, and the full-width
// navigation row. Each senses the primary click over its rect clipped to the window's clip
// rect; its identifier is derived from its label (or tooltip) and icon within the current id
// scope, so two buttons of one window need different labels.
//
// Thread-safety: interface thread, inside a frame.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/community.h"  // Rgba
#include "ui/shell/pane_geometry.h"  // Box

namespace qv {

inline constexpr std::uint16_t kNoIcon = 0xFFFF;

// The widget palette.
namespace widget_colour {
inline constexpr Rgba kBrightText{242, 241, 251, 255};
inline constexpr Rgba kCaption{202, 203, 222, 255};
inline constexpr Rgba kMuted{151, 154, 178, 255};
inline constexpr Rgba kRowFill{39, 40, 56, 255};
inline constexpr Rgba kHoverFill{49, 50, 69, 255};
inline constexpr Rgba kFieldBackground{21, 22, 32, 255};
inline constexpr Rgba kFieldBorder{55, 56, 73, 255};
inline constexpr Rgba kFocusedBorder{147, 122, 247, 255};
inline constexpr Rgba kAccent{165, 143, 255, 255};
inline constexpr Rgba kLightViolet{186, 169, 255, 255};
inline constexpr Rgba kChosenFill{54, 48, 83, 255};
inline constexpr Rgba kDarkText{26, 20, 49, 255};
inline constexpr Rgba kDanger{255, 122, 141, 255};
inline constexpr Rgba kSeparator{47, 48, 64, 255};
inline constexpr Rgba kSuccess{98, 224, 180, 255};
}  // namespace widget_colour

// The label's bold size on a filled button `height` high: 14 from 32 up, else 13.
float filled_button_text_size(float height);

// How a filled button `width` wide lays out a label `label_width` wide.
enum class ButtonFace : std::uint8_t { IconAndLabel, Label, ClippedLabel };
ButtonFace filled_button_face(float width, float label_width, bool has_icon);

// The icon size of an icon button of side `side`: clamp(0.54 × side, 14, 21).
float icon_button_icon_size(float side);

// A rounded button filled with `fill` (darker while pressed, lighter while hovered) with an
// icon (kNoIcon for none) and a label in `text`. True when clicked this frame.
bool filled_button(const Box& rect, std::uint16_t icon, std::string_view label, Rgba fill,
                   Rgba text);

// An icon in a square of side `side` centred on (cx, cy); hovered, the square is filled and the
// icon turns bright, and `tooltip` shows. True when clicked this frame.
bool icon_button(float cx, float cy, float side, std::uint16_t icon, std::string_view tooltip,
                 Rgba colour);

// A 41-point row with an icon, a label and a chevron. True when clicked this frame.
bool nav_row_button(std::string_view label, std::uint16_t icon, Rgba icon_colour);

// 6 points of space, then a dialog's main action: a 41-point accent button across the row with
// an icon and a label. True when clicked this frame.
bool main_button(std::uint16_t icon, std::string_view label);

// Claims a row `height` high across the available width and returns its rect.
Box full_width_row(float height);

// A 9-point row with a 1-point line across its middle.
void separator_line();

// 5 points of space, then the text clipped in bold 13 in the caption colour on a 19-point row.
void field_caption(std::string_view text);

// The icon `number` centred on (cx, cy) at `size` in `colour`, into the current window.
void paint_icon(float cx, float cy, std::uint16_t number, float size, Rgba colour);

}  // namespace qv
