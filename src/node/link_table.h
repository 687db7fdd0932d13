// LinkTable: the node's peer links by identifier, and the questions every part asks of them.
//
// The node adds a record when the transport hands over a link and removes it when the link
// goes (Node::drop_link); nothing else adds or removes one. The parts reach the table through
// their context: they look links up, walk them, and queue packets on them, each changing only
// its own sub-record of a link (link_state.h).
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <optional>
#include <vector>

#include "crypto/public_key.h"
#include "model/control_packet.h"
#include "node/link_state.h"
#include "node/server_state.h"
#include "platform/result.h"

namespace qv {

// No usable link to the owner: the packet was not sent.
inline constexpr std::string_view kNoOwnerLink = "Connect to the owner to make this change";

class LinkTable {
 public:
  using Map = std::map<std::uint64_t, LinkState>;
  using Instant = LinkState::Instant;

  const Map& entries() const { return links_; }
  Map::iterator begin() { return links_.begin(); }
  Map::iterator end() { return links_.end(); }
  Map::const_iterator begin() const { return links_.begin(); }
  Map::const_iterator end() const { return links_.end(); }
  bool empty() const { return links_.empty(); }

  // The record of a link; null when it is gone.
  LinkState* find(std::uint64_t link_id);
  const LinkState* find(std::uint64_t link_id) const;
  // Puts `state` under `link_id`, in place of any record there.
  LinkState& replace(std::uint64_t link_id, LinkState state);
  void erase(std::uint64_t link_id) { links_.erase(link_id); }
  void clear() { links_.clear(); }

  // The identifiers of the links of `server`, and of the links that are no longer open.
  std::vector<std::uint64_t> of_server(std::uint64_t server) const;
  std::vector<std::uint64_t> closed() const;

  // Whether any link of `server` reaches `peer`, in whatever state; and whether a confirmed one
  // does.
  bool any_to(std::uint64_t server, const PublicKey& peer) const;
  bool confirmed_to(std::uint64_t server, const PublicKey& peer) const;
  // The first confirmed, open link of `server` to `device` that is recently active at `now`;
  // none when the device cannot be reached now.
  std::optional<std::uint64_t> usable_link(std::uint64_t server, const PublicKey& device,
                                           Instant now) const;
  // Distinct peers of the server on confirmed, open links; whether there is any at all.
  std::size_t connected_peers(std::uint64_t server) const;
  bool any_connected() const;

  // Queues `packet` on every confirmed link of `server` but `except`.
  void send_to_server(std::uint64_t server, const ControlPacket& packet,
                      std::optional<std::uint64_t> except = std::nullopt);
  // Queues the keep-alive on every member's link.
  void send_keep_alive();
  // Queues `packet` on the first confirmed link of `state` to its owner that is active at `now`
  // or still open. Fails when there is none, or when the packet could not be queued.
  Status send_to_owner(const ServerState& state, const ControlPacket& packet, Instant now);

 private:
  Map links_;
};

}  // namespace qv
