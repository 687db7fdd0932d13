// "Server settings": the server's name and colour, the ways to invite, the mailbox and the
// members, the channels, roles and bans of the server, and leaving it.
//
// Thread-safety: interface thread, inside the frame that holds the client's lock.
#pragma once

#include "ui/dialogs/manage/manage_context.h"
#include "ui/mod/modal.h"

namespace qv {

DialogOutcome server_page(ManageContext& context, ServerSettingsForm& form);

// A new role as "Create a role" opens it: no name, no bits, colour 3, an id the server does
// not use yet (never Everyone's 0).
Role new_role(const Policy& policy, RandomSource& random);

}  // namespace qv
