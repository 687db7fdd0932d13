// MembershipRequests: when membership requests go to an owner through the mailbox, and the
// owner's record of the devices that asked without a ticket.
//
// On a joining device, every join still without admission asks its owner through the mailbox
// kFirstMembershipRequest after it was first seen here (by then a direct dial has had its
// time), then every kMembershipRequestRepeat while it lasts. The ended dials of the last few
// seconds are followed up too, on every pass; a request to one (server, owner) goes at most
// once per kRequestSpacing, so those passes do not turn into a stream of signals.
//
// On an owner, a membership request that carries no ticket cannot admit anyone, but the device
// that sent it is remembered for kTicketlessRequestKept (at most kMaxTicketlessRequests of
// them, the oldest dropped first), so that a call it places next is answered with the server's
// revision rather than ignored.
//
// Owns: the per-server request deadlines, the per-peer times of the last request, and the
// owner's record. Whether a request is sent is the node's (Node::request_membership).
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "crypto/public_key.h"

namespace qv {

inline constexpr std::chrono::seconds kFirstMembershipRequest{10};
inline constexpr std::chrono::seconds kMembershipRequestRepeat{61};
inline constexpr std::chrono::seconds kRequestSpacing{4};
inline constexpr std::chrono::seconds kTicketlessRequestKept{240};
inline constexpr std::size_t kMaxTicketlessRequests = 256;

class MembershipRequests {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // --- On the joining device ---

  // The servers among `waiting` (those without admission) whose request is due at `now`; each
  // is then due again kMembershipRequestRepeat later. A server seen for the first time is due
  // kFirstMembershipRequest from now; one no longer waiting is forgotten.
  std::vector<std::uint64_t> due(Instant now, const std::set<std::uint64_t>& waiting);
  // Whether a request to (server, owner) may go at `now`; when it may, `now` is kept as the
  // time of the last one.
  bool may_request(std::uint64_t server, const PublicKey& owner, Instant now);

  // --- On the owner ---

  // `device` asked to be admitted to `server` without a ticket.
  void note_ticketless(std::uint64_t server, const PublicKey& device, Instant now);
  // Whether `device` asked so within kTicketlessRequestKept of `now`.
  bool asked_without_ticket(std::uint64_t server, const PublicKey& device, Instant now) const;

  // The maintenance pass's turn: drops the times of requests older than kRequestSpacing and the
  // owner's entries older than kTicketlessRequestKept.
  void expire(Instant now);
  void forget_server(std::uint64_t server);

 private:
  struct PeerKey {
    std::uint64_t server = 0;
    PublicKey device;
    friend auto operator<=>(const PeerKey&, const PeerKey&) = default;
  };

  std::map<std::uint64_t, Instant> next_request_;
  std::map<PeerKey, Instant> last_request_;
  std::map<PeerKey, Instant> ticketless_;
};

}  // namespace qv
