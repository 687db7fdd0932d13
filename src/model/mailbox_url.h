// check_mailbox_base_url: decides whether a text may be used as the base address of a mailbox
// service.
//
// A mailbox is reached over HTTPS; plain HTTP is allowed only for a service on this machine's
// loopback address, so a test or self-run service can be used without a certificate while no
// message ever crosses a network in clear.
//
// Thread-safety: a pure function; safe to call from any thread.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace qv {

// Ok when `url` is an acceptable mailbox base address; otherwise the reason, as shown to the user.
Status check_mailbox_base_url(std::string_view url);

}  // namespace qv
