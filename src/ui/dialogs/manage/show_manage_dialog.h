// The management dialogs: "Server settings", "Channel settings", "Role permissions" and
// "Member profile", drawn once a frame into the modal window for the open server.
//
// Thread-safety: interface thread, once a frame while one of those modals is open, under the
// client's lock.
#pragma once

#include "client/client.h"
#include "node/server_state.h"
#include "ui/dialogs/dialog_outcome.h"
#include "ui/dialogs/manage/manage_context.h"
#include "ui/mod/modal.h"

namespace qv {

class App;

// Changes to `server` through the node: applied here when this device owns it, else carried
// to the owner.
class NodeChangeSink final : public ChangeSink {
 public:
  NodeChangeSink(Node& node, std::uint64_t server) : node_(node), server_(server) {}
  Status change(PolicyAction action) override {
    return node_.change_server(server_, std::move(action));
  }

 private:
  Node& node_;
  std::uint64_t server_;
};

// Draws the page of the modal's kind with `ui`, sending changes to `sink`. Only for the four
// management kinds; any other is a programming error.
DialogOutcome manage_page(App& app, Modal& modal, ClientState& state, const ServerState& server,
                          PageUi& ui, ChangeSink& sink);

// The same with the toolkit's widgets, sending changes through the node for the open server.
DialogOutcome show_manage_dialog(App& app, Modal& modal, ClientState& state);

}  // namespace qv
