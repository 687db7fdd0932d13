// Membership: invitations, joining a server with one, and admitting a device that calls in
// with one.
//
// Only the owner's device can make an invitation that works, since only it keeps the tickets
// and admits callers. A member with Create invites asks the owner, who checks the right again
// with its own copy of the policy: the asking device's word for it counts for nothing.
//
// A join is a dial of the owner's addresses that introduces us with our card and the
// invitation's ticket. It ends well when the owner's welcome brings a policy that names us, and
// badly when the link closes first, the dial gives up, or the owner tells us why not.
//
// Admission, on the owner's device, checks the ticket before anything is signed; the node
// spends it in the same transaction that stores the policy naming the new member, so that a
// crash between the two can neither admit a device for free nor spend a use for nobody, and
// two callers racing for the last use cannot both get in.
//
// Owns: the joins under way (at most kMaxPendingJoins), the last invitation this device made
// and the last one the owner sent back for our request, and the server a join just completed.
// The tickets themselves are the store's. Our card and addresses come from the contact cards,
// dials from the dialer, the owner's mailbox key from the server mailboxes.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "model/contact_card.h"
#include "model/invite.h"
#include "model/signed_policy.h"
#include "node/contact_cards.h"
#include "node/dialer.h"
#include "node/link_state.h"
#include "node/node_context.h"
#include "node/server_mailboxes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kMaxPendingJoins = 4;

// A join under way: the invitation it follows and when it started.
struct PendingJoin {
  Invite invite;
  std::chrono::steady_clock::time_point started{};
};

// An invitation this device made or received, for the invitation dialog.
struct KnownInvite {
  std::uint64_t server = 0;
  std::string code;
};

class Membership {
 public:
  Membership(NodeContext& context, ContactCards& cards, Dialer& dialer,
             ServerMailboxes& mailboxes)
      : context_(context), cards_(cards), dialer_(dialer), mailboxes_(mailboxes) {}
  Membership(const Membership&) = delete;
  Membership& operator=(const Membership&) = delete;

  // --- Invitations (invitations.cpp) ---

  // An invitation to this device's `server` for `requester`, as its code.
  Result<std::string> issue_invite(std::uint64_t server, const PublicKey& requester,
                                   std::uint16_t uses, std::uint16_t lifetime_hours);
  // Makes an invitation here when we own the server, else asks the owner for one.
  Status create_invite(std::uint64_t server, std::uint16_t uses, std::uint16_t lifetime_hours);
  // Keeps the code the owner sent back for our request, once it is the owner's and for
  // `server`.
  Status accept_invite_reply(std::uint64_t server, const PublicKey& sender, std::string_view code);
  const std::optional<KnownInvite>& last_created_invite() const { return last_created_invite_; }
  void clear_last_created_invite() { last_created_invite_.reset(); }
  const std::optional<KnownInvite>& last_received_invite() const { return last_received_invite_; }

  // --- Joining (joining.cpp) ---

  // Starts joining with a pasted invitation. At most kMaxPendingJoins at a time.
  Status join_with_invite(std::string_view text);
  const std::map<std::uint64_t, PendingJoin>& pending_joins() const { return pending_joins_; }
  bool joining(std::uint64_t server) const { return pending_joins_.count(server) != 0; }
  // The owner the join of `server` expects its policy from; none when no join waits on it.
  std::optional<PublicKey> expected_owner(std::uint64_t server) const;
  // The pending join's server when `link` is the one it waits on.
  std::optional<std::uint64_t> join_waiting_on(const LinkState& link) const;
  // The owner's welcome named us: the join is done.
  void complete_join(std::uint64_t server);
  // The owner called the join off; its error is the user's notice.
  void cancel_join(std::uint64_t server);
  // The link the join waited on closed, or the dial of the owner ended without a link; the
  // dial's reason is the user's notice.
  void join_link_closed(std::uint64_t server);
  void join_dial_ended(std::uint64_t server, const PublicKey& peer, std::string_view reason);
  // The maintenance pass's turn: ends every join that has no link waiting on its welcome
  // kDialOutcomeDeadline after it started, as a dial that ran out of time does; its outcome
  // was lost.
  // Joins of `calling` wait on a call through the mailbox instead, which has its own time-out.
  void expire_joins(std::chrono::steady_clock::time_point now,
                    const std::set<std::uint64_t>& calling = {});
  // The membership request that followed up a failed dial of the owner went unanswered.
  void membership_request_failed(std::uint64_t server);
  // The owner declined or could not admit us through the mailbox; `reason` is the notice.
  void join_refused(std::uint64_t server, std::string_view reason) { end_join(server, reason); }
  // The server a join just completed, for the interface to select; taken once.
  std::optional<std::uint64_t> take_just_joined() { return std::exchange(just_joined_, {}); }

  // --- Admission (admission.cpp) ---

  // Whether a caller's card and ticket let it be admitted to `server`.
  Status check_invite_digest(std::uint64_t server, const PublicKey& caller,
                             const std::optional<Bytes32>& rendezvous_key,
                             const ContactHello& join_card);
  // The next policy of `server` (owner only) with the card's device admitted by `ticket`, once
  // the ticket is checked; none when the device is a member already. Storing the policy spends
  // the use.
  Result<std::optional<SignedPolicy>> sign_admission(std::uint64_t server,
                                                     const SignedContactCard& card,
                                                     const std::optional<Bytes24>& ticket);

 private:
  void end_join(std::uint64_t server, std::string_view notice);
  // Whether a link of `server` is up and waits for the owner's welcome.
  bool link_waits_for_welcome(std::uint64_t server) const;

  NodeContext& context_;
  ContactCards& cards_;
  Dialer& dialer_;
  ServerMailboxes& mailboxes_;
  std::map<std::uint64_t, PendingJoin> pending_joins_;
  std::optional<KnownInvite> last_created_invite_;
  std::optional<KnownInvite> last_received_invite_;
  std::optional<std::uint64_t> just_joined_;
};

}  // namespace qv
