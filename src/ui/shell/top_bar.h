// The top bar of a pane (wide layout) or page (compact layout): the pane's icon and title, its
// own buttons from the right, and in the wide layout the pane's window controls and a title
// area that moves the pane when dragged and maximizes it on a double click.
//
// Thread-safety: interface thread, under the client's lock.
#pragma once

#include <cstdint>
#include <string>

#include "client/client.h"
#include "node/server_state.h"
#include "ui/shell/pane_geometry.h"

namespace qv {

class App;

struct TitleDrag {
  bool dragged = false;
  float dx = 0;
  float dy = 0;
};

// The title of pane `pane`: "Channels", the open channel's name (else "Chat"), "Voice",
// "Streams", "Events", "Members · " and the member count.
std::string pane_title(std::uint8_t pane, const ServerState& server,
                       std::optional<std::uint64_t> open_channel);

// Draws the bar across the top 52 points of `rect`; in the compact layout the drag is never
// reported.
TitleDrag pane_top_bar(App& app, std::uint8_t pane, const Box& rect, ClientState& state,
                       const ServerState& server);

}  // namespace qv
