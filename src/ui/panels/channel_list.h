// The channel list: the open server's text and voice channels in two sections, with who sits in
// each voice room, which channel is open or joined, which have unread posts and which room is
// live; channel creation and editing for members who may manage channels; and at its foot the
// shortcuts to the Events and Members panes.
//
// The list keeps nothing between frames. A click changes the App's open text channel or viewed
// voice room, opens the "Channel settings" modal, joins a room (double click) or moves the pane
// focus; all of it takes effect in the same frame.
//
// Thread-safety: interface thread, inside the frame, with the client's lock held.
#pragma once

#include <cstdint>
#include <optional>

#include "model/community.h"
#include "node/server_state.h"
#include "ui/shell/pane_geometry.h"

namespace qv {

class App;
class Node;
class RandomSource;

// The position a new channel takes: one past the largest of the server's channels (either
// kind), held at 65535; 1 in a server without channels.
std::uint16_t new_channel_position(const SignedPolicy& policy);

// The value "Create channel" opens "Channel settings" with: empty texts, a fresh id, the
// section's kind, not private, at new_channel_position.
Channel new_channel_value(const SignedPolicy& policy, ChannelKind kind, RandomSource& random);

// How one channel row looks and what its right end holds.
struct ChannelRowInput {
  bool selected = false;  // joined voice room, or the open text channel
  std::uint64_t unread = 0;
  bool live = false;  // some presence broadcasts in this channel
  bool may_manage = false;
  bool hovered = false;
  bool compact = false;
};
enum class RowMark : std::uint8_t { None, EditButton, UnreadDot, LiveGlyph };
struct ChannelRowLook {
  bool bold = false;
  RowMark mark = RowMark::None;
  float height = 36;
  float name_width = 0;  // for a row `row_width` wide
};
ChannelRowLook channel_row_look(const ChannelRowInput& input, float row_width);

// The Events and Members shortcuts show in a pane at least 225 points wide with at least 86
// points of the panel left below the list.
bool shows_shortcuts(float pane_width, float room_below);

// The glyph of a channel: lock-keyhole for a private one, else volume-2 or hash.
std::uint16_t channel_glyph(const Channel& channel);

// Draws the list into the current child area. `pane` is the pane's rect, `area` the child
// area's.
void show_channel_list(App& app, Node& node, const ServerState& server, const Box& pane,
                       const Box& area);

}  // namespace qv
