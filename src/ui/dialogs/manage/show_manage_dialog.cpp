/*
 * Routes one frame of a management modal to the page that draws it. show_manage_dialog finds the
 * open server and supplies the toolkit's widgets and the node's change sink; manage_page bundles
 * what it is given into a ManageContext and picks the page by the modal's kind. The pages edit the
 * modal's value in place, so a form lasts between frames while the context is built anew.
 */
#include "ui/dialogs/manage/show_manage_dialog.h"

#include <cassert>

#include "ui/dialogs/manage/channel_page.h"
#include "ui/dialogs/manage/member_page.h"
#include "ui/dialogs/manage/role_page.h"
#include "ui/dialogs/manage/server_page.h"
#include "ui/mod/app.h"

namespace qv {

DialogOutcome manage_page(App& app, Modal& modal, ClientState& state, const ServerState& server,
                          PageUi& ui, ChangeSink& sink) {
  ManageContext context{app, state, server, state.node->device_public_key(), ui, sink,
                        state.node->clock().now_ms()};
  switch (modal.kind) {
    case ModalKind::ServerSettings:
      // A value of another type than the kind expects gives an empty result, where std::get would
      // throw.
      if (auto* form = std::get_if<ServerSettingsForm>(&modal.value)) return server_page(context, *form);
      break;
    case ModalKind::ChannelSettings:
      if (auto* form = std::get_if<ChannelSettingsForm>(&modal.value)) {
        return channel_page(context, form->channel, form->override_role);
      }
      // Openers outside these pages give the channel alone, showing Everyone's overrides; the
      // value takes the role along once another one is picked.
      if (auto* channel = std::get_if<Channel>(&modal.value)) {
        // Starts at Everyone on each frame; the value stays a bare Channel until another role is
        // picked.
        std::uint64_t role = kEveryoneRole;
        DialogOutcome outcome = channel_page(context, *channel, role);
        if (role != kEveryoneRole) {
          // `channel` points into modal.value, so the channel is moved out before the assignment
          // replaces the content, and the pointer must not be used afterwards.
          Channel kept = std::move(*channel);
          modal.value = ChannelSettingsForm{std::move(kept), role};
        }
        return outcome;
      }
      break;
    case ModalKind::RolePermissions:
      if (auto* role = std::get_if<Role>(&modal.value)) return role_page(context, *role);
      break;
    case ModalKind::MemberProfile:
      if (auto* form = std::get_if<MemberProfileForm>(&modal.value)) return member_page(context, *form);
      break;
    default:
      assert(false && "not a management dialog");
      break;
  }
  return DialogResult{};
}

DialogOutcome show_manage_dialog(App& app, Modal& modal, ClientState& state) {
  Node& node = *state.node;
  const auto found = node.servers().find(app.open_server);
  if (found == node.servers().end()) return tl::unexpected(Error{"Server not found"});
  ToolkitPageUi ui(app.textures.avatars);
  NodeChangeSink sink(node, app.open_server);
  return manage_page(app, modal, state, found->second, ui, sink);
}

}  // namespace qv
