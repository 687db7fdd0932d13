// The shell: what the frame draws of the window's content. It paints the background and the
// activity strip, then one of three layouts: the full-screen video of the compact layout, the
// compact one-pane layout, or the wide layout with the servers rail and six floating panes.
// The panes' inner screens belong to the channel views; the shell owns their placement,
// frames, top bars, edges and the stored geometry.
//
// Thread-safety: interface thread, under the client's lock (the frame holds it).
#pragma once

#include "client/client.h"
#include "node/server_state.h"
#include "ui/mod/modal.h"
#include "ui/shell/modal_host.h"

namespace qv {

class App;

// Draws one frame of the shell for the open server.
void shell(App& app, ClientState& state, const ServerState& server, float screen_width,
           float screen_height);

}  // namespace qv
