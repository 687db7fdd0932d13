// The sentences of posting and channel delivery that the views and tests compare against
// (Node::submit_post, node.h).
//
// Thread-safety: constants only.
#pragma once

#include <string_view>

namespace qv {

inline constexpr std::string_view kWaitForMailboxOrMember =
    "Wait for the mailbox or another channel member to connect";
inline constexpr std::string_view kFileSharingNeedsMember =
    "File sharing needs another channel member online";

}  // namespace qv
