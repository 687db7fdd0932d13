// The panes of a server's window and the helpers around its saved layout.
//
// The record itself, PaneLayout (model/setting_values.h), is saved per server under "layout-"
// followed by the server's identifier. Its `compact_pane` is the pane the user last moved to:
// the page the compact layout shows, and the pane a wide layout brings forward.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "model/setting_values.h"

namespace qv {

inline constexpr std::uint8_t kNoPane = 255;

enum Pane : std::uint8_t {
  kChannelsPane = 0,
  kChatPane = 1,
  kVoicePane = 2,
  kStreamsPane = 3,
  kEventsPane = 4,
  kMembersPane = 5,
};

// Whether the two layouts encode to the same bytes. Unlike ==, floats compare by their bits,
// as their encodings do (a NaN equals itself, 0 differs from -0). It lets the frame notice a
// change without encoding, and so allocating, on every frame.
bool same_encoding(const PaneLayout& a, const PaneLayout& b);

// The setting key "layout-" followed by the server identifier in decimal.
std::string layout_setting_key(std::uint64_t server);

}  // namespace qv
