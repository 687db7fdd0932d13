// "Member profile": one member of the server, the member's voice volume on this device, and
// the roles and moderation this device may apply to the member.
//
// Thread-safety: interface thread, inside the frame that holds the client's lock; it changes
// the client's member volumes, which the audio engine reads under the same lock.
#pragma once

#include "ui/dialogs/manage/manage_context.h"
#include "ui/mod/modal.h"

namespace qv {

DialogOutcome member_page(ManageContext& context, MemberProfileForm& form);

// The time-out that "Time out for 10 minutes" sends: ten minutes from now.
inline constexpr std::int64_t kTimeOutMs = 600'000;

}  // namespace qv
