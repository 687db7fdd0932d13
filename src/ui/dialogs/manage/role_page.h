// "Role permissions": a role's name, colour and permission bits, and deleting it.
//
// Thread-safety: interface thread, inside the frame that holds the client's lock.
#pragma once

#include "ui/dialogs/manage/manage_context.h"

namespace qv {

DialogOutcome role_page(ManageContext& context, Role& role);

}  // namespace qv
