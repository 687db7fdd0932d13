/*
 * Asks a question and turns a click on "Confirm" into the operation that the modal's action
 * variant names, leaving the dialog open if that operation fails.
 */
#include "ui/dialogs/confirm_dialog.h"

#include "imgui.h"
#include "store/invites.h"
#include "ui/mod/app.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"

namespace qv {

namespace wc = widget_colour;

namespace {

// Merges lambdas into one overloaded call operator for std::visit; an alternative that no lambda
// accepts fails to compile.
template <class... F>
struct Visit : F... {
  using F::operator()...;
};
template <class... F>
Visit(F...) -> Visit<F...>;

}  // namespace

Status run_confirm_action(Node& node, std::uint64_t server, const ConfirmAction& action) {
  // std::visit needs the same return type from each lambda, so those that build an error or an
  // empty success spell out Status.
  return std::visit(
      Visit{
          [&](const ConfirmAction::ChangeServer& change) {
            return node.change_server(server, change.action);
          },
          [&](const ConfirmAction::DeletePost& post) -> Status {
            auto sent = node.submit_post(server, post.channel, EntryBody::Removal{post.post});
            if (!sent) return tl::unexpected(sent.error());
            return {};
          },
          [&](const ConfirmAction::LeaveServer&) -> Status {
            // On a server this device owns, leaving means forgetting it; otherwise a Leave action
            // goes through change_server. A server that is not found also takes the Leave path.
            const auto found = node.servers().find(server);
            if (found != node.servers().end() && found->second.owner() == node.device_public_key()) {
              return node.forget_server(server);
            }
            return node.change_server(server, PolicyAction{PolicyAction::Leave{}});
          },
          [&](const ConfirmAction::RevokeInvites&) { return delete_invites(node.store(), server); },
      },
      action.action);
}

DialogOutcome confirm_body(App& app, ConfirmModal& modal, ClientState& state) {
  muted_paragraph(modal.message);
  ImGui::Dummy(ImVec2(0, 6));
  if (filled_button(full_width_row(42), 459, "Confirm", {32, 15, 18, 32}, wc::kDanger)) {
    if (Status done = run_confirm_action(*state.node, app.open_server, modal.action); !done) {
      return tl::unexpected(done.error());
    }
    return DialogResult{true, true};
  }
  if (filled_button(full_width_row(39), kNoIcon, "Cancel", wc::kRowFill, wc::kBrightText)) {
    return DialogResult{true, false};
  }
  return DialogResult{};
}

}  // namespace qv
