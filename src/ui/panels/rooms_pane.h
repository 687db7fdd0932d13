// The body of one pane of the open server: by the pane's kind it hands the area below the top
// bar to its panel (channel list, voice room, member list; the channel view, stream viewer and
// calendar where they exist) and draws what belongs to the pane itself: the profile card under
// the channel list, the voice pane's short room header, level meter and voice controls, and the
// reconnecting and empty states of the streams pane.
//
// The pane keeps nothing between frames: it reads the App, the Node and the server's state and
// writes its changes there at once. The decisions it takes are pure functions below, so that
// they can be checked without a window.
//
// Thread-safety: interface thread, inside the frame, with the client's lock held.
#pragma once

#include <cstdint>
#include <optional>

#include "client/client.h"
#include "crypto/public_key.h"
#include "model/signed_policy.h"
#include "node/server_state.h"
#include "platform/clock.h"
#include "ui/shell/pane_geometry.h"

namespace qv {

class App;

// --- Channel list pane ---------------------------------------------------------------------

// The profile card sits under the channel list only in a pane taller than 250 points.
bool has_profile_card(const Box& rect);
// The channel list's area inside the pane body, leaving room for the card when it shows.
Box channel_list_area(const Box& rect);

// --- Voice pane ----------------------------------------------------------------------------

// The room list (the voice room panel) in a pane taller than 228 points or in the compact
// layout; the short header otherwise.
bool voice_pane_tall(const Box& rect, bool compact);

// The three flags the voice controls write.
struct VoiceFlags {
  bool muted = false;
  bool deafened = false;
  bool transmit = false;
  friend bool operator==(const VoiceFlags&, const VoiceFlags&) = default;
};
// Mute: live (neither muted nor deafened) mutes and stops transmitting; otherwise unmutes.
// Either way deafened ends.
VoiceFlags press_mute(VoiceFlags flags);
// Deafen: deafened and not muted only undeafens; otherwise transmitting stops and deafened
// flips. The node drops the queued voice when deafened is set.
VoiceFlags press_deafen(VoiceFlags flags);

inline constexpr int kMeterBars = 12;
// The meter's scale: clamp(8 × level, 0.06, 1) in the room, 0.6 outside it.
float meter_scale(bool in_room, float microphone_level);
// Bar `index` (0 to 11) at scale `k`: its base height × k + 3.
float meter_bar_height(int index, float k);

// What the short header's summary shows of a room with presences.
struct RoomSummary {
  int avatars = 0;  // at most four
  int in_voice = 0;  // the presences, and the user when in the room
};
RoomSummary room_summary(std::size_t presences, bool in_room);

// --- Streams pane --------------------------------------------------------------------------

enum class StreamsPaneState : std::uint8_t { Reconnecting, Viewer, Empty };
// Reconnecting while a watch of this server is pending, whatever is live; the viewer while the
// user watches or broadcasts here or someone here is live; else the empty state.
StreamsPaneState streams_pane_state(const Node& node, const ServerState& server);
// Whether `self` may go live in at least one channel of the server, of either kind.
bool may_go_live(const SignedPolicy& policy, const PublicKey& self, Clock& clock);

// --- The pane ------------------------------------------------------------------------------

// Draws the body of pane `kind` (0 to 5) over `rect`, the area below its top bar.
void show_rooms_pane(App& app, const Box& rect, std::uint8_t kind, ClientState& state,
                     const ServerState& server);

}  // namespace qv
