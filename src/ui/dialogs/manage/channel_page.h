// "Channel settings": creating or editing a channel, its visibility and the Deny / Inherit /
// Allow overrides of each role.
//
// Thread-safety: interface thread, inside the frame that holds the client's lock.
#pragma once

#include "ui/dialogs/manage/manage_context.h"
#include "ui/mod/modal.h"

namespace qv {

// `override_role` is the role whose overrides show; the drop-down changes it.
DialogOutcome channel_page(ManageContext& context, Channel& channel, std::uint64_t& override_role);

// A new text channel as "Create a channel" opens it: no name, one position past the largest
// (held at 65535), or 1 in a server without channels, and an id the server does not use.
Channel new_channel(const ServerState& server, RandomSource& random);

// The bit's state in an override, and the override after a click on `state`.
OverrideState override_state(const ChannelOverride& entry, Permissions bit);
void set_override_state(ChannelOverride& entry, Permissions bit, OverrideState state);

// The permission rows a channel of `kind` shows, as a mask of channel-level bits.
Permissions override_bits(ChannelKind kind);

}  // namespace qv
