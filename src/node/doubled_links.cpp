// One link per server and peer. When two members dial each other at about the same time, both
// dials succeed and each device holds two confirmed links to the other; every packet would then
// go twice. Both ends keep the same one, the link the smaller device key dialled (the dial
// sweep lets that key dial first as well), and retire the other.
//
// Retiring is not closing: the peer may still be sending on the retired link until it sees
// both links itself, so the retired link keeps delivering what arrives on it and answers what
// is asked on it, while everything new goes out on the link that took over. Once it has been
// retired and silent for kRetiredLinkQuiet it is dropped, and dropping a link writes what was
// queued on it before the connection ends. Should the link that took over go first, the
// retired one goes back into service instead. Two dials of ours in the same direction are ours
// to sort out alone: the peer holds both in service and sends on each, so the later one is
// dropped after kRetiredLinkQuiet whatever still arrives on it.
#include <optional>
#include <vector>

#include "node/node.h"

namespace qv {
namespace {

// Whether a link of `server` to `peer` other than a retired one is in service.
bool in_service(const LinkTable& links, std::uint64_t server, const PublicKey& peer) {
  for (const auto& [id, link] : links) {
    if (link.server_id == server && link.peer == peer && link.confirmed && link.is_open()) {
      return true;
    }
  }
  return false;
}

}  // namespace

void Node::retire_doubled_links(std::uint64_t confirmed_link) {
  LinkState* confirmed = links_.find(confirmed_link);
  if (!confirmed) return;
  const std::uint64_t server = confirmed->server_id;
  const PublicKey peer = confirmed->peer;
  const auto to_peer = [&](const LinkState& link) {
    return link.server_id == server && link.peer == peer && link.confirmed && link.is_open();
  };
  const Instant now = clock_.now();
  // A second dial of ours reached the peer: the choice is ours alone, since the peer keeps both
  // in service until we drop one. The link already in use stays, with whatever runs on it.
  if (confirmed->dialed_here) {
    for (const auto& [id, link] : links_) {
      if (id == confirmed_link || !to_peer(link) || !link.dialed_here) continue;
      confirmed->confirmed = false;
      confirmed->member = false;
      confirmed->retired_at = now;
      confirmed->retired_as_redial = true;
      return;
    }
  }
  // A dial each way: the direction both ends keep is the smaller key's.
  const bool keep_dialed_here = device_public_key() < peer;
  bool kept = false;
  for (const auto& [id, link] : links_) {
    if (to_peer(link) && link.dialed_here == keep_dialed_here) kept = true;
  }
  if (!kept) return;
  for (auto& [id, link] : links_) {
    if (!to_peer(link) || link.dialed_here == keep_dialed_here) continue;
    link.confirmed = false;
    link.member = false;
    link.retired_at = now;
  }
}

void Node::settle_retired_links(Instant now) {
  std::vector<std::uint64_t> quiet;
  std::vector<std::uint64_t> orphaned;
  for (const auto& [id, link] : links_) {
    if (!link.retired_at || !link.is_open()) continue;
    if (!in_service(links_, link.server_id, link.peer)) {
      orphaned.push_back(id);
    } else if (now - *link.retired_at >= kRetiredLinkQuiet &&
               (link.retired_as_redial || now - link.last_packet_at >= kRetiredLinkQuiet) &&
               !history_.request_out_since(link)) {
      quiet.push_back(id);
    }
  }
  for (const std::uint64_t id : quiet) {
    const LinkState& link = *links_.find(id);
    const std::uint64_t server = link.server_id;
    const PublicKey peer = link.peer;
    drop_link(id);
    // The peer may have taken an older presence of ours from the retired link after the newer
    // one on the link in service: say the current one again, now that nothing else can come.
    for (auto& [other, kept] : links_) {
      if (kept.server_id == server && kept.peer == peer) kept.presence.last_sent.reset();
    }
  }
  if (!quiet.empty()) presences_.announce();
  for (const std::uint64_t id : orphaned) {
    LinkState* link = links_.find(id);
    if (!link || in_service(links_, link->server_id, link->peer)) continue;
    link->retired_at.reset();
    link->retired_as_redial = false;
    if (Status back = confirm_link(id); !back) drop_link(id);
  }
}

}  // namespace qv
