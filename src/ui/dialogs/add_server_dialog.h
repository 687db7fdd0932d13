// "Add a server": the Create side, which makes a server owned by this device with a private
// mailbox key, and the Join side, which previews a pasted invitation and joins with it.
//
// Thread-safety: interface thread under the client's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/client.h"
#include "model/invite.h"
#include "ui/dialogs/dialog_outcome.h"
#include "ui/mod/modal.h"

namespace qv {

class App;

// --- Pure rules -----------------------------------------------------------------------------

// The name is tested trimmed: "Choose a name for this server" unless it is a usable name of at
// most 48 characters.
Status check_server_name(std::string_view typed);

// The colour of the next server on a device that holds `servers`: 1 to 6, cycling.
std::uint8_t next_server_colour(std::size_t servers);

// "Owner device   ·   " and the first five bytes of the owner's key in lower-case hex.
std::string invitation_owner_text(const Invite& invite);

// "Expires " and the expiry in local time ("Mar 4 at 3:07 PM"); none when the expiry has no
// local time.
std::optional<std::string> invitation_expiry_text(std::int64_t expires_ms);

// Back to an empty start: both key texts wiped, no derivation, no profile, no random key.
void reset_create_form(CreateServerForm& form);

// --- The body -------------------------------------------------------------------------------

DialogOutcome add_server_body(App& app, AddServerModal& modal, ClientState& state);

}  // namespace qv
