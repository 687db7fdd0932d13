/*
 * Keeps the link records in a map ordered by identifier and answers questions about them by
 * walking it, so "first" means the lowest identifier. The questions differ in how much they ask of
 * a link: that it exists, is confirmed, is open, or delivered a packet lately. The sends call the
 * record's PeerLink directly, so a confirmed or member record must hold one.
 */
#include "node/link_table.h"

#include <set>
#include <string>
#include <utility>

#include "crypto/constant_time.h"

namespace qv {

LinkState* LinkTable::find(std::uint64_t link_id) {
  const auto found = links_.find(link_id);
  return found == links_.end() ? nullptr : &found->second;
}

const LinkState* LinkTable::find(std::uint64_t link_id) const {
  const auto found = links_.find(link_id);
  return found == links_.end() ? nullptr : &found->second;
}

LinkState& LinkTable::replace(std::uint64_t link_id, LinkState state) {
  // Erased first because emplace leaves an existing entry untouched. Pointers from find() to the
  // old record are invalid after this; the returned reference lasts until the new record is
  // removed.
  links_.erase(link_id);
  return links_.emplace(link_id, std::move(state)).first->second;
}

std::vector<std::uint64_t> LinkTable::of_server(std::uint64_t server) const {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, link] : links_) {
    if (link.server_id == server) ids.push_back(id);
  }
  return ids;
}

// A record that holds no PeerLink counts as closed too. The identifiers are copies, so a caller
// can erase records while going through them.
std::vector<std::uint64_t> LinkTable::closed() const {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, link] : links_) {
    if (!link.is_open()) ids.push_back(id);
  }
  return ids;
}

bool LinkTable::any_to(std::uint64_t server, const PublicKey& peer) const {
  for (const auto& [id, link] : links_) {
    if (link.server_id == server && link.peer == peer) return true;
  }
  return false;
}

bool LinkTable::confirmed_to(std::uint64_t server, const PublicKey& peer) const {
  for (const auto& [id, link] : links_) {
    if (link.server_id == server && link.peer == peer && link.confirmed) return true;
  }
  return false;
}

std::optional<std::uint64_t> LinkTable::usable_link(std::uint64_t server, const PublicKey& device,
                                                    Instant now) const {
  for (const auto& [id, link] : links_) {
    if (link.server_id != server || link.peer != device || !link.confirmed) continue;
    // Both are needed: a link can close moments after its last packet, and an open one can have
    // been silent for longer than kActiveWindow.
    if (link.recently_active(now) && link.is_open()) return id;
  }
  return std::nullopt;
}

std::size_t LinkTable::connected_peers(std::uint64_t server) const {
  // A set, because a peer may have two links at once: two links to one peer and one to another
  // count as 2.
  std::set<PublicKey> peers;
  for (const auto& [id, link] : links_) {
    if (link.server_id == server && link.confirmed && link.is_open()) peers.insert(link.peer);
  }
  return peers.size();
}

bool LinkTable::any_connected() const {
  for (const auto& [id, link] : links_) {
    if (link.confirmed && link.is_open()) return true;
  }
  return false;
}

void LinkTable::send_to_server(std::uint64_t server, const ControlPacket& packet,
                               std::optional<std::uint64_t> except) {
  for (auto& [id, link] : links_) {
    // With no `except` given, the empty optional equals no identifier and nothing is skipped on
    // its account.
    if (!link.confirmed || link.server_id != server || except == id) continue;
    link.link->send_control(packet);
  }
}

// The keep-alive is our own choice of packet: the one kind that carries nothing and asks
// nothing of the receiver, so that an idle link still shows recent traffic at both ends and is
// not taken for stale.
void LinkTable::send_keep_alive() {
  for (auto& [id, link] : links_) {
    if (link.member) link.link->send_control(ControlPacket::Noop{});
  }
}

// Only the first fitting link is tried: when it refuses the packet, the call fails without going
// on to another.
Status LinkTable::send_to_owner(const ServerState& state, const ControlPacket& packet,
                                Instant now) {
  for (auto& [id, link] : links_) {
    if (link.server_id != state.id() || !link.confirmed) continue;
    if (!constant_time_equal(link.peer.bytes, state.owner().bytes)) continue;
    const bool recent = now - link.last_packet_at < kActiveWindow;
    // Either sign is enough here, unlike in usable_link: a link heard from 3 seconds ago passes
    // even if closed, and one silent for 20 seconds passes if still open.
    if (!recent && !link.is_open()) continue;
    if (!link.link->send_control(packet)) return fail("Couldn’t reach the owner");
    return {};
  }
  // The caller sends it sealed through the mailbox instead, where it can.
  return fail(std::string(kNoOwnerLink));
}

}  // namespace qv
