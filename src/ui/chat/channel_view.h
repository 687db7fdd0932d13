// The text channel view: the open text channel's pane, stacked from the top as the search field
// (while searching), the pinned banner (while showing pinned messages only), the message area
// (the message list, or the greeting of an empty channel), the context bar (attachment, reply
// or edit), the typing line, the delivery line and the composer.
//
// The view keeps nothing between frames beyond the App's view state and its chat cache; it acts
// by calling the node, writing the view state and opening dialogs.
//
// Thread-safety: interface thread, inside the frame, with the client's lock held.
#pragma once

#include "client/client.h"
#include "node/server_state.h"
#include "ui/shell/pane_geometry.h"

namespace qv {

class App;

void show_channel_view(App& app, const Box& rect, Node& node, const ServerState& server);

}  // namespace qv
