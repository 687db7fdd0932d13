// "Your servers": a row per server of this device, from which the user opens one, and the way
// on to "Add a server".
//
// Thread-safety: interface thread under the client's lock.
#pragma once

#include <string>

#include "client/client.h"
#include "node/server_state.h"
#include "ui/dialogs/dialog_outcome.h"
#include "ui/widgets/colour.h"

namespace qv {

class App;

// "1 member · You own this server", "3 members · Ana · 0a1b2c3d4e", and so on.
std::string server_row_line(const ServerState& server, const PublicKey& self);

// The glyph colour of a server with colour number `colour`: entry colour mod 7 of the palette.
Rgba server_glyph_colour(std::uint8_t colour);

DialogOutcome server_list_body(App& app, ClientState& state);

}  // namespace qv
