// Dialer: dialling the members we are not linked to, so that the members of a server end up in
// a mesh, and placing the dials of joins.
//
// Two members that both notice they are apart would otherwise dial each other at the same
// moment and end up with two links. The smaller key dials at once; the larger one gives it a
// head start (kTieBreakDelay) and dials only if no link came of it.
//
// Owns: the dial table (the dials under way, each until its link comes up or it fails), when
// each member may be dialled again, and the dials that ended within kRecentDialWindow, kept for
// the membership-request follow-up. Our card for the introduction comes from the contact cards
// (contact_cards.h).
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/public_key.h"
#include "model/contact_card.h"
#include "model/socket_address.h"
#include "net/net_event.h"
#include "node/calls.h"
#include "node/contact_cards.h"
#include "node/node_context.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kMaxDialsInFlight = 12;
inline constexpr std::chrono::milliseconds kTieBreakDelay{1200};
inline constexpr std::chrono::seconds kDialRetryAfterFailure{5};
inline constexpr std::chrono::seconds kRetryAfterRefusedDial{10};
// A dial whose outcome never arrived is forgotten this long after it started. The transport
// gives a dial 9 s and then reports it, but that report, or the new link, can be lost when the
// node's event queue stays full past the delivery retries (about 1.2 s); a lost outcome must
// neither hold one of the kMaxDialsInFlight places nor keep the member from being dialled.
inline constexpr std::chrono::seconds kDialOutcomeDeadline{12};
// How long an ended dial is remembered: the membership-request follow-up looks only at dials
// that ended less than this long ago, so older ones are dropped on every sweep.
inline constexpr std::chrono::seconds kRecentDialWindow{6};

// Why a dial of an owner could not even start, or gave up.
inline constexpr std::string_view kNoDirectConnection =
    "Could not connect directly. Check the owner is online and both devices can reach each "
    "other.";

class Dialer {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  Dialer(NodeContext& context, const ContactCards& cards, Calls& calls)
      : context_(context), cards_(cards), calls_(calls) {}
  Dialer(const Dialer&) = delete;
  Dialer& operator=(const Dialer&) = delete;

  // Dials `peer` (a server's owner for a join, or a member for the sweep) on `addresses`,
  // introducing ourselves with `own`. Returns at once; the link arrives as an event. Without
  // addresses a join (`own` carries a ticket) calls the owner through the mailbox instead.
  Status start_call(const PublicKey& peer, std::vector<SocketAddress> addresses,
                    const Bytes32& rendezvous_key, ContactHello own);
  // The maintenance pass's turn: dials every member we know how to reach and are not linked
  // to, within kMaxDialsInFlight, and forgets ended dials older than kRecentDialWindow and
  // dials without an outcome older than kDialOutcomeDeadline (as if they had failed).
  void sweep(Instant now);

  // A link of `server` to `peer` came up: its dial is over.
  void link_up(std::uint64_t server, const PublicKey& peer);
  // A dial ended without a link: the member is dialled again after kDialRetryAfterFailure.
  void dial_failed(const NetEvent::DialFailed& failed);
  // Forgets every dial of `server`.
  void forget_server(std::uint64_t server);
  // The (server, member) of every dial that ended without a link less than kRecentDialWindow
  // before `now`.
  std::vector<std::pair<std::uint64_t, PublicKey>> recent_dials(Instant now) const;

 private:
  struct DialKey {
    std::uint64_t server = 0;
    PublicKey device;
    friend auto operator<=>(const DialKey&, const DialKey&) = default;
  };

  NodeContext& context_;
  const ContactCards& cards_;
  Calls& calls_;
  std::map<DialKey, Instant> dialing_;
  std::map<DialKey, Instant> retry_at_;
  std::map<DialKey, Instant> recent_dials_;
};

}  // namespace qv
