// The one dispatcher of the dialogs' bodies: by the kind of the open modal it draws the body
// itself or hands it to that kind's body. Kinds whose bodies are not built yet show only their
// title.
//
// Thread-safety: interface thread, once a frame while a modal is open, under the client's lock.
#pragma once

#include "client/client.h"
#include "ui/dialogs/dialog_outcome.h"
#include "ui/mod/modal.h"

namespace qv {

class App;

DialogOutcome show_dialog(App& app, Modal& modal, ClientState& state);

// What the toolkit and the form kept of typed secrets goes once "Add a server" or "Profile
// backup" is no longer open: call after the frame's modal drawing, with the kind that was open
// before it.
void forget_dialog_secrets(const std::optional<ModalKind>& before,
                           const std::optional<Modal>& after);

}  // namespace qv
