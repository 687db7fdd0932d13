// The shell: what the frame draws of the window's content, and the dialog window around the
// open modal.
//
// For now the shell paints the window's background and the modal host draws the dialog's
// window with its title; the panes, the servers rail, the compact layout and the dialogs'
// bodies fill these in.
//
// Thread-safety: interface thread, under the client's lock (the frame holds it).
#pragma once

#include "client/client.h"
#include "node/server_state.h"
#include "ui/mod/modal.h"

namespace qv {

class App;

// Draws one frame of the shell for the open server.
void shell(App& app, ClientState& state, const ServerState& server, float screen_width,
           float screen_height);

// Draws the modal window (centred, clamp(screen width - 61, 205, 430) wide, under the id
// "dialog") with its header. False when the modal was closed.
bool draw_modal(App& app, Modal& modal, float screen_width, float screen_height);

}  // namespace qv
