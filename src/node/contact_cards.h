// ContactCards: this device as the members see it (its profile, its addresses and its own
// signed card in each server) and the cards the other members sent.
//
// Owns: the profile and public address the user saved, and the addresses the transport last
// reported with the time they were checked. The cards themselves live with their server
// (ServerState::cards, our own included), where only this part adds or replaces one.
//
// Every card we sign carries the profile, the addresses and the rendezvous key, so a change of
// any of them means a fresh card on every server; the peers take it because its time is later
// than the one they hold.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/contact_card.h"
#include "model/control_packet.h"
#include "model/profile.h"
#include "model/socket_address.h"
#include "node/node_context.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::chrono::seconds kAddressCheckInterval{20};
// How far ahead of our clock a card of ours may be stamped.
inline constexpr std::int64_t kCardAheadLimitMs = 119'000;

class ContactCards {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // `local_addresses` as the transport reported them at `checked_at`.
  ContactCards(NodeContext& context, Profile profile,
               std::optional<SocketAddress> public_address,
               std::vector<SocketAddress> local_addresses, Instant checked_at);
  ContactCards(const ContactCards&) = delete;
  ContactCards& operator=(const ContactCards&) = delete;

  const Profile& profile() const { return profile_; }
  const std::optional<SocketAddress>& public_address() const { return public_address_; }
  // The addresses our cards and invitations carry: the public address first, unless the
  // transport reports it already.
  std::vector<SocketAddress> own_addresses() const;

  // Stores and saves the user's profile and public address, then republishes our card on every
  // server. A public address that can reach no device is refused.
  Status save_profile(Profile profile, std::optional<SocketAddress> public_address);
  // Republishes on every server when the transport's addresses changed since the last check;
  // checks at most every kAddressCheckInterval.
  Status check_addresses(Instant now);

  // Our card for `server` as signed now with `time_ms`.
  SignedContactCard make_card(std::uint64_t server, std::int64_t time_ms) const;
  // Our current card for `server`: the published one, else a fresh one.
  SignedContactCard own_card(std::uint64_t server) const;
  // Signs a card later than the last one (but never far ahead of our clock), stores it and
  // hands it to the server's connected peers.
  Status publish(std::uint64_t server);

  // Stores a member's newer card. True when the known cards changed.
  Result<bool> store_member_card(std::uint64_t server, const SignedContactCard& card);
  // The cards of `state` that `peer` hears of when its link goes into service: all but its own.
  ControlPacket::Contacts cards_for(const ServerState& state, const PublicKey& peer) const;
  // Drops the cards of devices that are no longer members of `state`.
  void drop_former_members(ServerState& state);

 private:
  Status publish_everywhere();

  NodeContext& context_;
  Profile profile_;
  std::optional<SocketAddress> public_address_;
  std::vector<SocketAddress> local_addresses_;
  Instant last_address_check_;
};

}  // namespace qv
