// The message composer: the open channel's draft with its attachment, reply and edit states,
// the emoji picker, the send button and the file dialog of an attachment. Sending calls the
// node directly; a message the node hands to the mailbox keeps its draft (with the clock on the
// send button) until the mailbox confirms it. A file is checked in the frame and copied and
// posted on a thread of its own (FileShares).
//
// Thread-safety: interface thread, inside the frame, with the client's lock held.
#pragma once

#include "node/posting.h"
#include "node/server_state.h"
#include "ui/shell/pane_geometry.h"

namespace qv {

class App;
class Node;

// Takes the file dialog's result, early in the frame: the open channel's attachment, or, for a
// dialog of a channel no longer open, "Channel changed. Choose the file again.".
// An edit or reply begun while the dialog was open ends, as it does for a dropped file.
void take_picker_result(App& app);

// Shows what threads of the text channel left for the frame, early in it: a notice (a copy of
// a received file that could not be saved) and the reason of each failed share, whose file
// and caption come back to the composer when its channel is open and its composer empty.
void take_background_results(App& app);

// Whether a message of (server, channel) waits for its mailbox receipt.
bool awaiting_receipt_in(const App& app, std::uint64_t server, std::uint64_t channel);

// Draws the composer over `rect` (the view's content width, ending 18 above its bottom):
// read-only without `can_send`; `route` is the delivery line's.
void show_composer(App& app, Node& node, const ServerState& server, const Channel& channel,
                   const Box& rect, bool can_send, DeliveryRoute route);

// What Enter or the send button does.
void submit_composer(App& app, Node& node, const ServerState& server, const Channel& channel,
                     DeliveryRoute route);

}  // namespace qv
