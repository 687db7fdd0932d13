// The program's look: its colours, spacing and text styles, applied to the toolkit's dark style.
//
// Only the values listed in theme.cpp are changed; everything else keeps the toolkit's dark
// defaults. Colours the window code paints itself (panels, cards, accents) are named here once so
// every part of the interface uses the same ones.
//
// Thread-safety: apply_theme writes the style it is given; call it on the interface thread.
#pragma once

#include <cstdint>

#include "model/community.h"  // Rgba

struct ImGuiStyle;

namespace qv {

namespace colour {
inline constexpr Rgba kBackground{15, 16, 23};
inline constexpr Rgba kPanel{20, 21, 30};
inline constexpr Rgba kCard{28, 29, 41};
inline constexpr Rgba kLine{47, 48, 64};
inline constexpr Rgba kLineStrong{55, 56, 73};
inline constexpr Rgba kText{242, 241, 251};
inline constexpr Rgba kSoftText{202, 203, 222};
inline constexpr Rgba kMutedText{151, 154, 178};
inline constexpr Rgba kFaintText{119, 123, 149};
inline constexpr Rgba kWidget{39, 40, 56};
inline constexpr Rgba kWidgetHover{49, 50, 69};
inline constexpr Rgba kChosen{54, 48, 83};
inline constexpr Rgba kAccent{186, 169, 255};
inline constexpr Rgba kAccentFill{165, 143, 255};
inline constexpr Rgba kHoverOutline{147, 122, 247};
inline constexpr Rgba kTextField{21, 22, 32};
inline constexpr Rgba kSuccess{98, 224, 180};
inline constexpr Rgba kDanger{255, 122, 141};
inline constexpr Rgba kWarning{255, 199, 121};
}  // namespace colour

// The toolkit's packed colour (ImU32) of a colour.
std::uint32_t packed(Rgba colour);

// Text styles, in points.
inline constexpr float kBodySize = 15;     // regular
inline constexpr float kButtonSize = 14;   // medium
inline constexpr float kSmallSize = 12;    // medium
inline constexpr float kHeadingSize = 21;  // bold

// What the toolkit has no setting for, kept for the widgets that draw these themselves.
inline constexpr float kMinInteractiveWidth = 36;
inline constexpr float kMinInteractiveHeight = 32;
inline constexpr float kAnimationSeconds = 0.12f;
inline constexpr float kTextCursorWidth = 2;

// Writes the program's palette and spacing over the toolkit's dark style.
void apply_theme(ImGuiStyle& style);

}  // namespace qv
