// The modal host: the one open dialog's window, its header with the kind's icon, title and
// Close button, and its body, which the dialogs draw. Also the builders of the dialogs that
// the shell itself opens with data from the node.
//
// Thread-safety: interface thread, under the client's lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/client.h"
#include "node/server_state.h"
#include "platform/result.h"
#include "ui/mod/modal.h"

namespace qv {

class App;

// Draws the body of the open modal. Returns whether the body changed something, or an error
// for the status notice; the modal stays open either way.
using DialogBody = std::function<Result<bool>(Modal& modal, ClientState& state)>;

// The body of a kind whose dialog has none yet: nothing under its title.
Result<bool> empty_dialog_body(Modal& modal, ClientState& state);

// The header's icon of each kind.
std::uint16_t modal_icon(ModalKind kind);

// Draws the modal window centred on the screen, clamp(screen width - 61, 205, 430) wide, with
// its header and body. False when its Close button was clicked. `changed` is or-ed with the
// body's changed flag; a body's error becomes the status notice.
bool draw_modal(App& app, Modal& modal, ClientState& state, const DialogBody& body,
                float screen_width, float screen_height, bool& changed);

// "Voice settings" from the saved audio settings and the devices' names; a device list that
// could not be read is passed empty.
Modal voice_settings_dialog(const AudioSettings& audio, std::vector<std::string> inputs,
                            std::vector<std::string> outputs);

// "Voice settings" as the program opens it: from the client's audio settings, with the device
// lists asked of the worker, which lists them off the interface thread; the pickers fill in
// once the listing has arrived (until then they offer "System default" and the saved names).
Modal voice_settings_dialog(ClientState& state);

// "Server settings" for `server`.
Modal server_settings_dialog(const ServerState& server);

// "Your profile" from what the node holds.
Modal profile_dialog_from_node(const Node& node);

}  // namespace qv
