/*
 * Draws one frame of the profile, voice, invite or mailbox dialog: show_settings_dialog picks the
 * body by the modal's kind, and the body draws its widgets over a form in modal.value, so typed
 * values last between frames. The profile and voice bodies need a form already in place, while the
 * invite and mailbox bodies put in their own when it is absent. A failing node or store call ends
 * the body early and becomes the frame's outcome.
 */
#include "ui/dialogs/profile/settings_dialogs.h"

#include <algorithm>
#include <array>

#include "imgui.h"
#include "model/invite.h"
#include "model/permissions.h"
#include "model/socket_address.h"
#include "store/awaiting.h"
#include "store/mail_copies.h"
#include "ui/dialogs/add_server_dialog.h"
#include "ui/dialogs/key_form.h"
#include "ui/dialogs/link_dialog.h"
#include "ui/dialogs/profile/settings_text.h"
#include "ui/dialogs/recovery/backup_dialog.h"
#include "ui/mod/app.h"
#include "ui/style/fonts.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/form_widgets.h"

namespace qv {

namespace wc = widget_colour;

namespace {

constexpr std::uint16_t kIconSave = 1852;      // save
constexpr std::uint16_t kIconCopy = 706;       // copy
constexpr std::uint16_t kIconArchive = 1376;   // lock-keyhole
constexpr std::uint16_t kIconLink = 1333;      // link
constexpr std::uint16_t kIconPlus = 1734;      // plus
constexpr std::uint16_t kIconTrash = 2320;     // trash-2
constexpr std::uint16_t kIconRefresh = 1799;   // refresh-cw

void caption_row(std::string_view text) {
  paint_clipped_text(*ImGui::GetWindowDrawList(), full_width_row(19), text, font_bold(13), 13,
                     wc::kCaption);
}

// Edits, the away switch included, stay in the form until "Save profile". Copying the ID or
// opening the backup dialog saves nothing of what was typed.
DialogOutcome profile_body(App& app, ProfileForm& form, ClientState& state) {
  Node& node = *state.node;
  const Box top = full_width_row(72);
  avatar(app.textures.avatars, form.avatar, (top.x0 + top.x1) / 2, (top.y0 + top.y1) / 2, 64,
         std::nullopt);
  labeled_text_field("Display name", form.display_name, "Your name", kDisplayNameLimit);
  labeled_text_field("Status", form.status, "What are you up to?", kStatusLimit);
  form.away = toggle_row("Show as away", form.away);
  if (main_button(kIconSave, "Save profile")) {
    // A bad address or a failing node returns its error from here, and the form keeps the typed
    // text to be corrected.
    QV_CHECK(save_profile_form(app, form, node));
    return DialogResult{false, true};
  }
  if (nav_row_button("Copy device ID", kIconCopy, wc::kLightViolet)) {
    copy_with_notice(app, to_hex(node.device_public_key().bytes), "Public device ID copied");
  }
  if (nav_row_button("Profile backup", kIconArchive, wc::kLightViolet)) {
    // The profiles are listed before the modal is replaced, so on an error app.modal still holds
    // what it did.
    auto form_or = backup_dialog(app.data_folder);
    if (!form_or) return tl::unexpected(form_or.error());
    app.modal = std::move(*form_or);
    return DialogResult{};
  }
  separator_line();
  caption_row("Direct connections");
  muted_paragraph(port_line(true, node.port()));
  labeled_text_field("Public address (optional)", form.public_address, "IP:port",
                     kPublicAddressLimit);
  muted_paragraph("Leave blank to share only detected addresses. Save your profile to apply "
                  "changes.");
  separator_line();
  muted_paragraph("Quorveline 0.1.0   \u00B7   Local profile");
  return DialogResult{};
}

DialogOutcome voice_body(App& app, VoiceSettingsForm& form, ClientState& state) {
  // The device lists can arrive after the dialog has opened. They are copied once, when the state
  // first has them, and the flag then keeps the pickers' lists from changing between frames.
  if (form.awaiting_devices && state.audio_devices) {
    form.inputs = state.audio_devices->inputs;
    form.outputs = state.audio_devices->outputs;
    form.awaiting_devices = false;
  }
  device_picker("Microphone", form.audio.input_device, form.inputs);
  device_picker("Speakers", form.audio.output_device, form.outputs);
  // The sliders and the toggle work on the form's copy; state.audio does not change before the
  // save.
  percent_slider_row("Input gain", form.audio.input_gain);
  percent_slider_row("Output volume", form.audio.output_volume);
  form.audio.push_to_talk = toggle_row("Push to talk", form.audio.push_to_talk);
  // Follows the unsaved toggle, so the help appears or goes before anything is stored.
  if (auto help = push_to_talk_help(form.audio.push_to_talk, app.compact)) muted_paragraph(*help);
  if (main_button(kIconSave, "Save voice settings")) {
    QV_CHECK(save_voice_form(form, state));
    // Reached only after a successful save, so on an error the app's flag and state.audio both
    // keep the earlier choice.
    app.push_to_talk = form.audio.push_to_talk;
    app.notify("Voice settings saved");
    return DialogResult{};
  }
  return DialogResult{};
}

DialogOutcome invite_body(App& app, Modal& modal, ClientState& state) {
  // The first frame puts in the defaults: one use and expiry choice 2, which is 24 hours. The
  // reference below must be taken after this, since the assignment replaces the variant's content.
  if (!std::holds_alternative<InviteForm>(modal.value)) modal.value = InviteForm{};
  InviteForm& form = std::get<InviteForm>(modal.value);
  Node& node = *state.node;
  const auto server = node.servers().find(app.open_server);
  // Tested on each frame, so a permission lost while the dialog is open takes the form away. The
  // end test has to come first, because the second operand dereferences the iterator.
  if (server == node.servers().end() ||
      !server->second.policy.policy.has_server_permission(node.device_public_key(),
                                                           INVITE_MEMBERS)) {
    muted_paragraph("You don\u2019t have invite permission.");
    return DialogResult{};
  }
  const auto& created = node.last_created_invite();
  // The node keeps a single last invite, whichever server it was made for; comparing the server
  // keeps a link for another one from showing here.
  if (form.show_created && created && created->server == app.open_server) {
    // The code is parsed on each frame against the node's clock. If it is refused, the reason
    // takes the place of the copy rows, and "Make another link" stays available.
    if (auto invite = parse_invite(created->code, node.clock())) {
      if (auto line = invitation_expiry_text(invite->expires)) muted_paragraph(*line);
      if (nav_row_button("Copy app invite", kIconLink, wc::kLightViolet)) {
        copy_with_notice(app, created->code, "App invite copied");
      }
      if (nav_row_button("Copy browser invite", kIconLink, wc::kLightViolet)) {
        copy_with_notice(app, web_join_link(*invite), "Browser invite copied");
      }
    } else {
      muted_paragraph(invite.error().message);
    }
    // A default form has show_created off, so the fields return on the next frame with one use and
    // 1 day. The earlier link is not revoked by this.
    if (nav_row_button("Make another link", kIconPlus, wc::kLightViolet)) form = InviteForm{};
  } else {
    number_field_u16("Maximum uses", form.max_uses);
    field_caption("Expires in");
    // Each choice's value is its index in kInviteExpiryChoices, so the picked value can go
    // straight to invite_expiry_hours: value 3 reads "3 days" and gives 72 hours.
    std::array<ChoiceOption, kInviteExpiryChoices.size()> choices{};
    for (std::size_t i = 0; i < choices.size(); ++i) {
      choices[i] = {static_cast<std::uint8_t>(i), kInviteExpiryChoices[i].label};
    }
    choice_list("expiry", choices, form.expiry_choice);
    muted_paragraph(" Only invite people you trust to join this server. Anyone with the link "
                    "can ask to join until it expires or runs out of uses.");
    if (main_button(kIconLink, "Create private invite")) {
      const auto hours = invite_expiry_hours(form.expiry_choice);
      if (!hours) return fail("Invalid expiration");
      QV_CHECK(node.create_invite(app.open_server, form.max_uses, *hours));
      // Set only once the node has made the invite; a failure returns above and leaves the fields
      // as they were typed.
      form.show_created = true;
      return DialogResult{false, true};
    }
  }
  separator_line();
  if (nav_row_button("Revoke all unused invites", kIconTrash, wc::kDanger)) {
    // The press only asks the question; the invites are revoked through the confirmed action.
    app.open_confirm("Invalidate every open invite for this server? Existing members stay "
                     "connected.",
                     ConfirmAction{ConfirmAction::RevokeInvites{}});
  }
  return DialogResult{};
}

// Reads what the mailbox dialog shows from the store, once per server and store change.
Status read_mailbox_form(App& app, MailboxForm& form, Node& node) {
  const std::uint64_t server_id = app.open_server;
  const std::int64_t changes = app.store_reads.total_changes;
  // Both marks must match. Another open server or a moved change count forces a new read, and on
  // the first frame read_for_server is empty and matches no id.
  if (form.read_for_server == server_id && form.read_at_changes == changes) return {};
  // Cleared before the ownership test, so a key read for an owned server does not stay on show for
  // one this device does not own.
  form.owner_key.reset();
  const auto server = node.servers().find(server_id);
  if (server != node.servers().end() && node.is_owner(server->second)) {
    QV_TRY(OwnerKey key, node.owner_mailbox_key(server_id));
    form.owner_key = std::move(key);
  }
  QV_TRY(form.copies, count_mail_copies(node.store(), server_id));
  QV_TRY(form.awaiting, count_awaiting(node.store(), server_id));
  // The marks are set last. A read that fails above returns with the old ones in place, so the
  // next frame tries again; set earlier, they would pass a half-filled form off as current.
  form.read_for_server = server_id;
  form.read_at_changes = changes;
  ++form.reads;
  return {};
}

// Mixes two sources: the owner key and the copy counts come from the form, read again only when
// the store changes, while the service status and the refused and full channel counts are asked of
// the node on each frame.
DialogOutcome mailbox_body(App& app, Modal& modal, ClientState& state) {
  Node& node = *state.node;
  const std::uint64_t server_id = app.open_server;
  if (!std::holds_alternative<MailboxForm>(modal.value)) modal.value = MailboxForm{};
  MailboxForm& form = std::get<MailboxForm>(modal.value);
  QV_CHECK(read_mailbox_form(app, form, node));
  muted_paragraph("Every server uses the encrypted mailbox. Friends can read the same message at "
                  "different times. Reading it never deletes it for anyone else.");
  muted_paragraph("The service saves encrypted chat and holds encrypted connection and "
                  "membership requests in memory for up to 45 seconds. It sees IP addresses, "
                  "timing and sizes. Files, voice, video and calendars go directly between "
                  "members.");
  const auto status = node.mailbox_status().find(server_id);
  // Without a status entry, or without retention days in it, the line is left out and no number is
  // assumed.
  if (status != node.mailbox_status().end() && status->second.retention_days) {
    muted_paragraph(retention_line(*status->second.retention_days));
  }
  // Set only when this device owns the server, so other members do not get this section.
  if (form.owner_key) {
    separator_line();
    caption_row("My private mailbox key");
    // No new random key here: every channel's key tree hangs from this one.
    owner_key_section(app, *form.owner_key, false);
    muted_paragraph("Copy your full key with the copy button. Never send it to members. Back up "
                    "the whole profile to keep your identity and server.");
  }
  if (auto line = waiting_copies_line(form.copies)) muted_paragraph(*line);
  const std::size_t refused = node.mailbox_refused_channel_count(server_id);
  const std::size_t full = node.mailbox_full_channel_count(server_id);
  // The error's own text is not shown. This notice and the three after it are independent, so
  // several can stand in one frame.
  if (status != node.mailbox_status().end() && status->second.last_error) {
    muted_paragraph("Service unavailable");
    muted_paragraph("During an outage you can chat with another channel member online. This "
                    "device will retry the encrypted copy automatically. When you\u2019re alone, "
                    "your draft stays unsent.");
  }
  if (node.owner_refresh_due().contains(server_id)) {
    muted_paragraph("Owner update needed");
    muted_paragraph("Reconnect to the updated owner for encryption keys. You can still read saved "
                    "history here.");
  }
  if (refused > 0) {
    muted_paragraph("Some channel keys have changed. Check the mailbox with the owner online or "
                    "reconnect to a member with the new permissions. Other channels still sync.");
  }
  if (full > 0) {
    muted_paragraph("A channel mailbox is full. Direct messages in that channel will sync when "
                    "space is available. Other channels can still receive mail.");
  }
  // An error alone brings no button; there must be a refused or full channel or a message awaiting
  // the mailbox.
  if (refused > 0 || full > 0 || form.awaiting > 0) {
    if (main_button(kIconRefresh, "Retry now")) node.retry_mailbox_now(server_id);
  }
  return DialogResult{};
}

}  // namespace

// Has to name the same kinds as the switch in show_settings_dialog: a kind listed only here would
// draw nothing there.
bool is_settings_dialog(ModalKind kind) {
  return kind == ModalKind::YourProfile || kind == ModalKind::VoiceSettings ||
         kind == ModalKind::InviteFriends || kind == ModalKind::EncryptedMailbox;
}

Status save_profile_form(App& app, const ProfileForm& form, Node& node) {
  // Stays empty when the field is blank, and the node is then given no address. A typed one is
  // parsed before anything is stored, so a typing error changes nothing.
  std::optional<SocketAddress> address;
  if (!form.public_address.empty()) {
    address = parse_socket_address(form.public_address);
    if (!address) return fail("Use IP:port, e.g. 203.0.113.8:4000");
  }
  // Starts from the stored profile, so fields the form does not have keep their values.
  Profile profile = node.profile();
  profile.display_name = form.display_name;
  profile.about = form.status;
  profile.avatar_index = form.avatar;
  QV_CHECK(node.save_profile(std::move(profile), address));
  QV_CHECK(node.set_away(form.away));
  // Comes after the profile and the away flag are both stored; a failure in either returns before
  // the announcement and the notice.
  node.announce_presence();
  app.notify("Profile saved");
  return {};
}

Status save_voice_form(const VoiceSettingsForm& form, ClientState& state) {
  // The form's member volumes can be older than the client's. Without taking over the current
  // ones, a volume changed while the dialog was open would be undone by the save.
  AudioSettings audio = form.audio;
  audio.member_volumes = state.audio.member_volumes;  // set elsewhere, kept as they are
  QV_CHECK(state.node->save_audio_settings(audio));
  // Put in force only after the node has stored it, so a failed save leaves the running settings
  // as they were.
  state.audio = std::move(audio);
  return {};
}

DialogOutcome show_settings_dialog(App& app, Modal& modal, ClientState& state) {
  switch (modal.kind) {
    case ModalKind::YourProfile:
      if (auto* form = std::get_if<ProfileForm>(&modal.value)) {
        return profile_body(app, *form, state);
      }
      break;
    case ModalKind::VoiceSettings:
      if (auto* form = std::get_if<VoiceSettingsForm>(&modal.value)) {
        return voice_body(app, *form, state);
      }
      break;
    case ModalKind::InviteFriends:
      // These two bodies get the whole modal and not a form, because they may have to replace its
      // value first.
      return invite_body(app, modal, state);
    case ModalKind::EncryptedMailbox:
      return mailbox_body(app, modal, state);
    default:
      break;
  }
  return DialogResult{};
}

}  // namespace qv
