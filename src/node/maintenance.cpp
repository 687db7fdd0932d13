// The maintenance pass of the tick, every kMaintenanceInterval: a watch waiting for its
// streamer, delayed presence, keep-alive, address changes, closed links, dials, downloads, the
// mailbox's periodic work and calendar notices, each the turn of the part that owns it: ended
// dials and joins without admission are followed up by membership requests, calls whose time
// ran out end, late answers to failed changes stop counting, and the signals left for us are
// polled.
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
  std::set<std::uint64_t> calling;
  for (const auto& [id, call] : calls_.calls()) calling.insert(call.server);
  membership_.expire_joins(now, calling);
  membership_requests_.expire(now);
  failed_changes_.expire(now);
  follow_up_memberships(now);
  for (const std::uint64_t call : calls_.expired(now)) {
    fail_pending_call(call, kNoDirectConnection);
  }
  maintenance_failures_.report("signals", calls_.poll(now), notices_);
  files_.sweep_downloads();
  mailbox_step();
  maintenance_failures_.report("calendar", calendar_.announce(now), notices_);
}

}  // namespace qv
