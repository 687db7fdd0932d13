// The maintenance pass of the tick, every kMaintenanceInterval: a watch waiting for its
// streamer, delayed presence, keep-alive, address changes, closed links, dials, downloads, the
// mailbox's periodic work and calendar notices, each the turn of the part that owns it.
//
// Following up membership requests, pending calls and the signal poll join this pass with the
// calls and joins that own their state.
#include <utility>

#include "node/node.h"

namespace qv {

void Node::maintain(Instant now) {
  streams_.check_pending();
  last_maintenance_ = now;
  presences_.maintain(now);
  if (now - last_keep_alive_ >= kKeepAliveInterval) {
    links_.send_keep_alive();
    last_keep_alive_ = now;
  }
  if (Status checked = cards_.check_addresses(now); !checked) {
    notices_.push_owned(std::move(checked.error().message));
    return;
  }
  for (const std::uint64_t id : links_.closed()) drop_link(id);
  dialer_.sweep(now);
  files_.sweep_downloads();
  mailbox_->step(*this);
  if (Status announced = calendar_.announce(now); !announced) {
    notices_.push_owned(std::move(announced.error().message));
  }
}

}  // namespace qv
