/*
 * Builds the values for the App's dialog slot, pairing a kind with the form its body starts from,
 * and looks up header titles by kind.
 */
#include "ui/mod/modal.h"

#include <array>

namespace qv {

namespace {

// Indexed by ModalKind's numeric value, so the order must match the enum. A forgotten last entry
// would still compile and give an empty title.
constexpr std::array<std::string_view, kModalKindCount> kTitles = {
    "Your servers",      "Add a server",     "Invite friends",    "Your profile",
    "Profile backup",    "Voice settings",   "Server settings",   "Encrypted mailbox",
    "Channel settings",  "Role permissions", "Member profile",    "Voice channels",
    "Go live",           "Playback quality", "Plan an event",     "Event details",
    "Message",           "Open external link?", "Please confirm",
};

}  // namespace

std::string_view modal_title(const Modal& modal) {
  if (modal.kind == ModalKind::EventPlanner && modal.editing_event) return "Edit event";
  return kTitles[static_cast<std::size_t>(modal.kind)];
}

Modal add_server_dialog() { return Modal{ModalKind::AddServer, AddServerModal{}, false}; }

Modal join_server_dialog(std::string link) {
  AddServerModal value;
  value.text = std::move(link);
  value.join_side = true;
  return Modal{ModalKind::AddServer, std::move(value), false};
}

Modal message_dialog(const Post& post) { return Modal{ModalKind::Message, post, false}; }

// The value is an ActionForm whatever the kind, so a body with its own form type must check which
// alternative is held before reading it.
Modal plain_modal(ModalKind kind) { return Modal{kind, ActionForm{}, false}; }

}  // namespace qv
