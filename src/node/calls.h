// Calls: connection attempts between devices that cannot dial each other, arranged through
// sealed signals left at the mailbox, and the poll that fetches the signals left for us.
//
// Every attempt is a pending call under its identifier (the introduction's `attempt`) until a
// link or the awaited answer arrives, or it fails: its time runs out (kCallTimeout), the post
// of its signal fails, or the peer declines. At most kMaxPendingCalls are pending where a
// caller counts them. The signal poll runs every kBusyPollInterval while any call is pending
// and every kIdlePollInterval otherwise, on owners and members alike, so that a device can be
// called at any time, not only while one of its invitations is live.
//
// Every signal this device sends is signed with its device key, carries its rendezvous key as
// the introduction's `ticket` (where the answer goes) and is sealed to the recipient's
// rendezvous key; the destination at the mailbox is derived from that key.
//
// Owns: the pending calls, the replay ring of accepted introductions, the poll's timer and
// cursor. The cursor is kept in the store, as the mailbox's box cursors are, so that a restart
// does not fetch again what was taken before it: the replay ring starts empty then and would
// let a signal younger than the freshness window be acted on twice. What a signal means is the
// node's to decide (mailbox_node.cpp).
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "mail/mail_job.h"
#include "model/contact_card.h"
#include "model/introduction.h"
#include "model/policy_actions.h"
#include "node/introductions.h"
#include "node/mailbox_interface.h"
#include "node/membership_fragments.h"
#include "node/node_context.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kMaxPendingCalls = 24;
// Long enough for a round of challenge, proof and reply at the busy poll with one idle poll of
// the peer missed on each side, and well past the budget of a direct dial; well short of how
// long the mailbox keeps a signal.
inline constexpr std::chrono::seconds kCallTimeout{20};
inline constexpr std::chrono::milliseconds kBusyPollInterval{400};
inline constexpr std::chrono::seconds kIdlePollInterval{2};

inline constexpr std::string_view kTooManyCalls = "Too many connections in progress";
inline constexpr std::string_view kMismatchedAnswer = "Mismatched answer";
inline constexpr std::string_view kCallNoLongerPending = "Call no longer pending";

// Why a call was made; the index is the purpose's number.
enum class CallPurpose : std::uint8_t {
  Join = 0,               // a join with an invitation that carries no address
  BrowserSession = 3,     // a browser caller being answered
  MembershipRequest = 5,  // asking the owner for admission after a failed direct dial
  AwaitingReceipt = 6,    // our challenge is out; the peer's proof is awaited
  OwnerChange = 7,        // a change or invitation request sent to the owner
};

struct PendingCall {
  CallPurpose purpose = CallPurpose::Join;
  std::chrono::steady_clock::time_point started{};
  std::uint64_t server = 0;
  PublicKey peer;
  Bytes32 peer_rendezvous{};
  bool report = false;  // a failure ends the dial it stands for (joins)
  // BrowserSession: the session's alive flag; clearing it ends the session.
  std::shared_ptr<std::atomic<bool>> session;

  // Join and MembershipRequest: our card and ticket, and the owner's reply being joined.
  std::optional<ContactHello> card;
  std::unique_ptr<FragmentAssembly> reply;
  // AwaitingReceipt: the caller's card and the challenge it must answer.
  Bytes32 challenge{};
  // OwnerChange: what was asked.
  std::optional<OwnerRequest> request;
};

class Calls {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  Calls(NodeContext& context, MailLanes& lanes) : context_(context), lanes_(lanes) {}
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  // Seals `body` to `rendezvous` (the recipient's rendezvous key) and posts it.
  Status send_sealed_signal(std::uint64_t attempt, std::uint64_t server, const PublicKey& recipient,
                            const Bytes32& rendezvous, IntroductionBody body);

  // Records `call` under a fresh identifier and sends `body` for it; nothing is left behind
  // when the send fails. kTooManyCalls when kMaxPendingCalls are pending.
  Result<std::uint64_t> place(PendingCall call, IntroductionBody body);
  // Records `call` under `id`, replacing an earlier one. kTooManyCalls, with nothing recorded,
  // when `id` is new and kMaxPendingCalls are pending.
  Status keep(std::uint64_t id, PendingCall call);
  // Whether keep would take a call under `id`.
  bool has_room(std::uint64_t id) const;

  PendingCall* find(std::uint64_t id);
  std::optional<PendingCall> take(std::uint64_t id);
  std::size_t pending() const { return calls_.size(); }
  const std::map<std::uint64_t, PendingCall>& calls() const { return calls_; }
  // The calls whose time ran out at `now`.
  std::vector<std::uint64_t> expired(Instant now) const;
  // The pending call of `purpose` to (server, peer), if any.
  std::optional<std::uint64_t> find_call(CallPurpose purpose, std::uint64_t server,
                                         const PublicKey& peer) const;

  // The maintenance pass's turn: fetches our signals when the poll is due. The stored cursor
  // is read on the first poll; a store that cannot give it is the error, and no poll goes.
  Status poll(Instant now);
  // Fetch the signals soon: an answer is expected.
  void poll_soon() { next_poll_ = context_.clock.now(); }
  // The sealed signals a finished poll brought, in order; its cursor is kept.
  std::vector<Bytes> poll_done(const MailResult& result);
  // Stores the cursor once the signals of a poll were acted on; nothing when it did not move.
  Status keep_cursor();
  // Opens a fetched signal.
  Result<Introduction> open(ByteSpan sealed);

 private:
  NodeContext& context_;
  MailLanes& lanes_;
  std::map<std::uint64_t, PendingCall> calls_;
  ReplayRing replays_;
  std::optional<Instant> next_poll_;
  bool poll_in_flight_ = false;
  std::optional<std::int64_t> cursor_;  // read from the store on the first poll
  std::int64_t stored_cursor_ = 0;
};

}  // namespace qv
