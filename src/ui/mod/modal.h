// Modal: the one dialog the App can have open, with the form state its body keeps between
// frames.
//
// Opening a dialog replaces the value in the App's slot; the old form state is dropped whole.
// The dialogs' bodies own the meaning of their forms; what is here is what the application
// object itself builds or compares: the create-and-join form that a join link opens, the
// action form the message and event actions share, the confirmation with the action it runs,
// and the message record (a copy of a post).
//
// Thread-safety: value types; interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include <vector>

#include "model/community.h"
#include "model/policy_actions.h"
#include "model/post.h"
#include "model/profile.h"
#include "model/setting_values.h"
#include "ui/dialogs/key_channel.h"
#include "ui/dialogs/secret_text.h"
#include "ui/events/event_form.h"
#include "ui/dialogs/actions/go_live_form.h"
#include "ui/dialogs/profile/invite_form.h"
#include "ui/dialogs/profile/mailbox_form.h"
#include "ui/dialogs/recovery/backup_form.h"

namespace qv {

enum class ModalKind : std::uint8_t {
  YourServers = 0,
  AddServer = 1,
  InviteFriends = 2,
  YourProfile = 3,
  ProfileBackup = 4,
  VoiceSettings = 5,
  ServerSettings = 6,
  EncryptedMailbox = 7,
  ChannelSettings = 8,
  RolePermissions = 9,
  MemberProfile = 10,
  VoiceChannels = 11,
  GoLive = 12,
  PlaybackQuality = 13,
  EventPlanner = 14,
  EventDetails = 15,
  Message = 16,
  OpenExternalLink = 17,
  PleaseConfirm = 18,
};
inline constexpr std::size_t kModalKindCount = 19;

// The state the action dialogs keep: two texts, a scale factor and flags.
struct ActionForm {
  std::optional<std::string> first;
  std::optional<std::string> second;
  float scale = 1.0f;
  std::uint32_t flags = 0;

  friend bool operator==(const ActionForm&, const ActionForm&) = default;
};

// The rest of the "Add a server" form beyond its one text field. Its key texts wipe
// themselves; the random key and a running derivation's receiving end go with the form.
struct CreateServerForm {
  std::optional<KeyReceiver> pending_key;  // while the passphrase derivation runs
  SecretText key_text;                     // the typed key or the passphrase
  SecretText confirm_text;                 // the repeated passphrase
  std::optional<Profile> join_profile;     // the Join side's profile, once first drawn
  std::uint8_t key_tab = 0;                // 0 Generate, 1 My key, 2 Passphrase
  std::optional<OwnerKey> generated_key;   // the Generate tab's random key
};

struct AddServerModal {
  std::string text;  // the server name (Create side) or the pasted invitation (Join side)
  CreateServerForm form;
  bool join_side = false;
};

// What "Please confirm" runs when confirmed, on the server open at that moment.
struct ConfirmAction {
  struct ChangeServer {
    PolicyAction action;
  };
  struct DeletePost {
    Id16 post{};
    std::uint64_t channel = 0;
  };
  struct LeaveServer {};
  struct RevokeInvites {};
  std::variant<ChangeServer, DeletePost, LeaveServer, RevokeInvites> action;
};

// "Open external link?": the address to open and the link's text as the message shows it.
struct ExternalLinkModal {
  std::string address;
  std::string link_text;
};

struct ConfirmModal {
  std::string message;
  ConfirmAction action;
};

// "Voice settings": the saved audio settings as they stood when it opened, and the devices
// present then; while `awaiting_devices` the lists are still to come from the worker.
struct VoiceSettingsForm {
  AudioSettings audio;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  bool awaiting_devices = false;
};

// "Your profile": the profile as the node holds it; the public address in its text form, empty
// when none is set.
struct ProfileForm {
  std::string display_name;
  std::string status;
  bool away = false;
  std::uint8_t avatar = 0;
  std::string public_address;
};

// "Server settings": the server's name and appearance byte as they stood when it opened.
struct ServerSettingsForm {
  std::string name;
  std::uint8_t appearance = 0;
};

// "Member profile": whose profile it is and the roles the member held when it opened.
struct MemberProfileForm {
  PublicKey member;
  std::set<std::uint64_t> roles;
};

// "Channel settings": the channel being edited and the role whose overrides the page shows.
// Openers may put a bare Channel instead; the page takes it as showing the Everyone role.
struct ChannelSettingsForm {
  Channel channel;
  std::uint64_t override_role = 0;
};

// One kind's state. Kinds whose forms belong to the dialogs and that the application object
// never builds carry their ActionForm until their dialog gives them more.
struct Modal {
  ModalKind kind = ModalKind::YourServers;
  std::variant<ActionForm, AddServerModal, ConfirmModal, Post, VoiceSettingsForm, ProfileForm,
               Channel, ServerSettingsForm, ExternalLinkModal, MemberProfileForm, Role,
               ChannelSettingsForm, EventForm, EventDetailsModal, InviteForm, BackupForm,
               GoLiveForm, PlaybackQualityForm, MailboxForm>
      value;
  // Kind 14 is titled "Edit event" for an event that exists, "Plan an event" for a new one.
  bool editing_event = false;
};

// The title of the modal's header.
std::string_view modal_title(const Modal& modal);

// "Add a server" on its Create side with empty texts.
Modal add_server_dialog();
// "Add a server" on its Join side holding `link`.
Modal join_server_dialog(std::string link);
// "Message": a copy of `post`.
Modal message_dialog(const Post& post);
// A modal of `kind` with a fresh action form.
Modal plain_modal(ModalKind kind);

}  // namespace qv
