/*
 * Draws one frame of the server settings from top to bottom, with several sections depending on
 * the gates of this device. Only the server's name and colour are edited here, in the form; the
 * other rows open another modal, ask for a confirmation or move to the members pane. A pressed row
 * returns at once, so nothing more is drawn once the modal has been replaced.
 */
#include "ui/dialogs/manage/server_page.h"

#include <string>

#include "crypto/random.h"
#include "model/permissions.h"
#include "ui/dialogs/manage/channel_page.h"
#include "ui/dialogs/trim.h"
#include "ui/mod/app.h"
#include "ui/mod/pane_layout.h"

namespace qv {

namespace mi = manage_icon;
namespace mc = manage_colour;

Role new_role(const Policy& policy, RandomSource& random) {
  Role role;
  // Draws again on a clash. With Everyone's id role_page would hide the name field, and with an id
  // in use it would take the new role for a stored one and offer "Save role".
  do {
    role.id = random_id(random);
  } while (role.id == kEveryoneRole || policy.roles.count(role.id) != 0);
  role.colour = 3;
  return role;
}

DialogOutcome server_page(ManageContext& context, ServerSettingsForm& form) {
  PageUi& ui = context.ui;
  App& app = context.app;
  const Policy& policy = context.policy();
  const ManageGates gates = context.gates();

  // 1. Name and colour, or who owns the server.
  if (gates.manage_server) {
    ui.text_field("Server name", form.name, "Enter a name", 48);
    ui.swatches(form.appearance);
    if (ui.submit_row("Save changes")) {
      // Trimmed on submit and not while typing, so a space at the end of a half-typed name
      // survives to the next frame.
      form.name = std::string(trim_white_space(form.name));
      return context.submit(PolicyAction{PolicyAction::EditServer{form.name, form.appearance}});
    }
  } else {
    ui.heading(policy.name);
    ui.paragraph("Owned by " + context.server.member_name(policy.owner) + "   \u00B7   " +
                 std::to_string(policy.members.size()) + " members");
  }

  // 2. A member's changes travel to the owner.
  if (!gates.owner && context.server.presences.count(policy.owner) == 0) {
    ui.paragraph(
        "Changes need the owner online. Quorveline will try an encrypted request if you cannot "
        "connect directly.");
  }
  ui.separator();

  // 3. Inviting, the mailbox and the members.
  if (gates.invite && ui.nav_row("Invite friends", mi::kUserPlus, colour::kSuccess)) {
    app.open_invite_friends(*context.state.node);
    return DialogResult{};
  }
  if (ui.nav_row("Encrypted mailbox", mi::kMail, mc::kBlue)) {
    app.modal = plain_modal(ModalKind::EncryptedMailbox);
    return DialogResult{};
  }
  if (ui.nav_row("Members", mi::kUsers, colour::kAccent)) {
    app.focus_pane(kMembersPane);
    // This row moves to a pane instead of replacing the modal, so unlike the rows that open one it
    // returns with the first flag set.
    return DialogResult{true, false};
  }

  // 4. Channels.
  if (gates.manage_channels) {
    ui.separator();
    ui.heading("Channels");
    if (ui.nav_row("Create a channel", mi::kPlus, colour::kAccent)) {
      // The new channel goes into the modal alone; this page sends no change for it.
      app.modal = Modal{ModalKind::ChannelSettings,
                        ChannelSettingsForm{new_channel(context.server, app.random()), kEveryoneRole},
                        false};
      return DialogResult{};
    }
    for (const ChannelRecord& record : context.server.policy.channels) {
      const Channel& channel = record.channel;
      // Hidden is tested before the kind, so a hidden voice channel shows the lock and not the
      // volume icon.
      const std::uint16_t glyph = channel.hidden                        ? mi::kLock
                                  : channel.kind == ChannelKind::Voice ? mi::kVolume
                                                                       : mi::kHash;
      // The channel's id scopes the row, so two channels of one name stay separate widgets. The
      // scope is closed before the press is handled, as the return would otherwise leave it open.
      ui.begin_id(channel.id);
      const bool pressed = ui.nav_row(channel.name, glyph, colour::kMutedText);
      ui.end_id();
      if (pressed) {
        // The form holds a copy of the channel, so edits do not touch the policy being read here.
        app.modal = Modal{ModalKind::ChannelSettings, ChannelSettingsForm{channel, kEveryoneRole},
                          false};
        return DialogResult{};
      }
    }
  }

  // 5. Roles.
  if (gates.manage_roles) {
    ui.separator();
    ui.heading("Roles and permissions");
    if (ui.nav_row("Create a role", mi::kPlus, colour::kAccent)) {
      app.modal = Modal{ModalKind::RolePermissions, new_role(policy, app.random()), false};
      return DialogResult{};
    }
    for (const auto& [id, role] : policy.roles) {
      ui.begin_id(id);
      // The remainder keeps a stored colour of 7 or more within the first seven entries: 9 gives
      // entry 2.
      const bool pressed = ui.nav_row(role.name, mi::kShield, kColourPalette[role.colour % 7]);
      ui.end_id();
      if (pressed) {
        app.modal = Modal{ModalKind::RolePermissions, role, false};
        return DialogResult{};
      }
    }
  }

  // 6. Bans.
  if (gates.ban && !policy.bans.empty()) {
    ui.separator();
    ui.heading("Banned devices");
    for (const auto& [key, name] : policy.bans) {
      // Bans are kept by device key. The short id tells two devices of the same name apart, and
      // the unban carries the key, with the name for display.
      if (ui.nav_row("Unban " + name + " \u00B7 " + short_device_id(key), mi::kUserCheck,
                     colour::kWarning)) {
        app.open_confirm("Allow " + name + " to rejoin with a new invitation?",
                         ConfirmAction{ConfirmAction::ChangeServer{
                             PolicyAction{PolicyAction::Unban{key}}}});
        return DialogResult{};
      }
    }
  }

  // 7. Leaving.
  ui.separator();
  // Both branches end in the same LeaveServer action; the label and the warning differ, since an
  // owner loses ownership with the local data.
  if (gates.owner) {
    if (ui.nav_row("Remove from this device", mi::kTrash, colour::kDanger)) {
      app.open_confirm(
          "Erase the local history for " + policy.name +
              " and permanently lose ownership on this device? Quorveline will request deletion "
              "of encrypted mailbox copies. Members keep local history. New invitations and "
              "permission changes require the owner.",
          ConfirmAction{ConfirmAction::LeaveServer{}});
      return DialogResult{};
    }
  } else if (ui.nav_row("Leave server", mi::kLogOut, colour::kDanger)) {
    app.open_confirm("Leave " + policy.name +
                         " and remove its history from this device? You will need a new invite "
                         "to return.",
                     ConfirmAction{ConfirmAction::LeaveServer{}});
    return DialogResult{};
  }
  return DialogResult{};
}

}  // namespace qv
