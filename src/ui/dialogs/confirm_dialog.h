// "Please confirm": the one confirmation of the program. The question, then "Confirm", which
// runs the action on the server open at that moment, and "Cancel", which runs nothing.
//
// Thread-safety: interface thread under the client's lock.
#pragma once

#include "client/client.h"
#include "ui/dialogs/dialog_outcome.h"
#include "ui/mod/modal.h"

namespace qv {

class App;

// Runs `action` on `server`. Errors: those of the operation it calls.
Status run_confirm_action(Node& node, std::uint64_t server, const ConfirmAction& action);

DialogOutcome confirm_body(App& app, ConfirmModal& modal, ClientState& state);

}  // namespace qv
