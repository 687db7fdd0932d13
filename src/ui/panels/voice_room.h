// The voice room panel of the voice pane's tall layout: the server's voice rooms to choose from,
// then the people in the chosen room with who speaks and who is muted, and, while the user is
// in the room with push to talk on, the push-to-talk block.
//
// Choosing a room only changes the App's viewed room; joining and leaving belong to the pane's
// button. In the compact layout the push-to-talk block sets the App's transmit flag every frame
// to whether a pointer is held down on it, so a release anywhere clears it on the next frame.
//
// Thread-safety: interface thread, inside the frame, with the client's lock held (the worker
// writes the speaking times and the level under the same lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include "client/client.h"
#include "node/server_state.h"

namespace qv {

class App;

// A member heard less than 250 ms ago speaks; at 250 ms it no longer does.
bool is_speaking(std::chrono::steady_clock::time_point last_voiced,
                 std::chrono::steady_clock::time_point now);

// The header's count: the presences, and the user when in the room.
std::size_t room_head_count(std::size_t presences, bool in_room);

// What closes the list: "Nobody's here yet." out of an empty room, the push-to-talk block in
// the room with push to talk on, else nothing.
enum class RoomFooter : std::uint8_t { None, NobodyHere, PushToTalk };
RoomFooter room_footer(bool in_room, std::size_t presences, bool push_to_talk_mode);

// Draws the panel into the current child area.
// The people are the server's presences in `room`, by device key.
void show_voice_room(App& app, ClientState& state, const ServerState& server,
                     const Channel& room, bool in_room);

}  // namespace qv
