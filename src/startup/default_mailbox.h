// The mailbox service a profile uses until its owner sets another one.
//
// This one constant is both what --mailbox-url prints and what the application hands on as the
// default, so the two can never disagree.
#pragma once

#include <string_view>

namespace qv {

inline constexpr std::string_view kDefaultMailboxUrl = "https://mailbox.quorveline.app/mail";

}  // namespace qv
