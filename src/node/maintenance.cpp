// The maintenance pass of the tick, every kMaintenanceInterval: a watch waiting for its
// streamer, delayed presence, keep-alive, address changes, closed links, dials, downloads, the
// mailbox's periodic work and calendar notices, each the turn of the part that owns it.
//
// Following up membership requests, pending calls and the signal poll join this pass with the
// calls and joins that own their state.
#include "node/node.h"

namespace qv {

// Every step runs on every pass: one that fails (a store that refuses a write) must not stop
// the dials, the closed links and the rest from being seen to. Its failure is told once, not on
// every pass it lasts.
void Node::maintain(Instant now) {
  streams_.check_pending();
  last_maintenance_ = now;
  presences_.maintain(now);
  if (now - last_keep_alive_ >= kKeepAliveInterval) {
    links_.send_keep_alive();
    last_keep_alive_ = now;
  }
  maintenance_failures_.report("addresses", cards_.check_addresses(now), notices_);
  for (const std::uint64_t id : links_.closed()) drop_link(id);
  dialer_.sweep(now);
  membership_.expire_joins(now);
  files_.sweep_downloads();
  mailbox_step();
  maintenance_failures_.report("calendar", calendar_.announce(now), notices_);
}

}  // namespace qv
