// The action dialogs: "Voice channels" (join one of the open server's voice rooms), "Go live"
// (start this device's broadcast), "Playback quality" (the level this device asks of a stream)
// and "Message" (the actions on one message of a text channel).
//
// Thread-safety: interface thread, once a frame while one of these modals is open, under the
// client's lock.
#pragma once

#include "client/client.h"
#include "ui/dialogs/dialog_outcome.h"
#include "ui/mod/modal.h"

namespace qv {

class App;

// Whether `kind` is one of the action dialogs drawn here.
bool is_action_dialog(ModalKind kind);

DialogOutcome show_action_dialog(App& app, Modal& modal, ClientState& state);

// "Playback quality" for the stream of `streamer`.
Modal playback_quality_dialog(const PublicKey& streamer);

// "Start broadcast" with the form as it stands: "Select a source" without one, else the
// broadcast, the setting "upload-limit" (a failure to store it is ignored) and the stream pane.
Status start_broadcast_from(App& app, const GoLiveForm& form, ClientState& state);

// A click on playback row `level`: the stream at that level, then the level saved as the
// chosen quality.
Status choose_playback_level(App& app, const PublicKey& streamer, std::uint8_t level, Node& node);

}  // namespace qv
