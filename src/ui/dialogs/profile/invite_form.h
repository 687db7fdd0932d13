// The invitation form of "Invite friends": how often the link may be used, how long it lasts,
// and whether the link made last is on show.
//
// Thread-safety: a value type; interface thread only.
#pragma once

#include <cstdint>

namespace qv {

struct InviteForm {
  std::uint16_t max_uses = 1;
  std::uint8_t expiry_choice = 2;  // "1 day"
  bool show_created = false;       // the node's last created invite is shown
};

}  // namespace qv
