// What the node does with the mailbox's connection signals: the kinds an introduction carries
// and who acts on each.
//
// A join through the mailbox, or a membership request after a failed direct dial:
//   joiner  ConnectionRequest (a join call) or MembershipRequest, with its card and ticket
//   owner   MembershipChallenge: 32 random bytes, kept with the caller's card while it waits
//           (or Declined when the ticket does not admit the caller)
//   joiner  MembershipProof: a digest of the challenge, the server and the ticket's digest; the
//           introduction that carries it is signed with the joiner's device key, so the owner
//           holds the device's signature over all three before it admits anyone
//   owner   MembershipReceipt (admitted; the reply follows), then the MembershipFragments of
//           the AdmissionReply; or MembershipNotice when the reply is too large for signals
//           and the joiner must connect directly; or Declined
//   joiner  joins the fragments and takes the policy as from a welcome
// A MembershipRequest without a ticket admits no one and is not answered; the owner remembers
// the device for a while (membership_requests.h).
// A change from a member without a link to the owner:
//   member  ManagementRequest: the change or the invitation request, and the policy revision
//           it holds
//   owner   ActionResult: Applied with the new revision, Reply with the invitation code or the
//           sentence of a refusal, NotOwner, or NotMember; one that comes after the member's
//           call gave up still counts for a while (failed_changes.h)
// A browser caller's Offer opens a browser session (accept_call) whose answer goes back as an
// Answer; a caller its ticket does not admit hears Declined, and one without a ticket that
// asked for membership moments ago hears the server's revision as a Value. Answer and Value
// sent to this device are not taken.
#include <utility>

#include "crypto/constant_time.h"
#include "crypto/hash.h"
#include "model/admission_reply.h"
#include "model/packet_limits.h"
#include "net/rtc/browser_session.h"
#include "net/rtc/sdp.h"
#include "node/node.h"
#include "store/invites.h"

namespace qv {
namespace {

using Body = IntroductionBody;

constexpr std::string_view kProofContext = "quorveline membership proof v1";
constexpr std::string_view kDeclined = "Invitation expired or the owner declined this connection";
constexpr std::string_view kTooLargeForText = "Server profile too large for text-only join";
constexpr std::string_view kChangeNotConfirmed =
    "Could not confirm the change. Check the owner is online and review the server before "
    "trying again.";
constexpr std::string_view kChangeApplied = "The owner applied the change";
constexpr std::string_view kOwnerMoved = "That device no longer owns the server";
constexpr std::string_view kNotListed = "The owner does not list this device as a member";

Bytes32 membership_proof(const Bytes32& challenge, std::uint64_t server, const Bytes24& ticket) {
  Bytes material(challenge.begin(), challenge.end());
  for (int shift = 56; shift >= 0; shift -= 8) {
    material.push_back(static_cast<std::uint8_t>(server >> shift));
  }
  const Bytes32 ticket_digest = blake3_hash(ticket);
  material.insert(material.end(), ticket_digest.begin(), ticket_digest.end());
  return blake3_derive_key(kProofContext, material);
}

}  // namespace

void Node::handle_signal(MailResult result) {
  if (result.kind == MailJobKind::PostSignal) {
    if (std::holds_alternative<MailResponse>(result.outcome)) return;
    const std::uint64_t* call = std::any_cast<std::uint64_t>(&result.head);
    if (call) fail_pending_call(*call, mail_outcome_text(result.outcome));
    return;
  }
  // A signal that fails a check, or fits nothing we wait for, is dropped: anyone may leave
  // signals in our box, and none of them is worth a notice.
  for (const Bytes& sealed : calls_.poll_done(result)) {
    auto introduction = calls_.open(sealed);
    if (introduction) (void)handle_introduction(*introduction);
  }
  maintenance_failures_.report("signal cursor", calls_.keep_cursor(), notices_);
}

Status Node::handle_introduction(const Introduction& introduction) {
  return std::visit(
      [&](const auto& kind) -> Status {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Body::ConnectionRequest>) {
          return answer_admission_request(introduction, kind.hello, false);
        } else if constexpr (std::is_same_v<Kind, Body::MembershipRequest>) {
          return answer_admission_request(introduction, kind.hello, true);
        } else if constexpr (std::is_same_v<Kind, Body::MembershipChallenge>) {
          return answer_challenge(introduction, kind.challenge);
        } else if constexpr (std::is_same_v<Kind, Body::MembershipProof>) {
          QV_TRY(PendingCall * waiting,
                 answered_call(introduction, {CallPurpose::AwaitingReceipt},
                               "Unexpected membership proof"));
          const Bytes32 expected =
              membership_proof(waiting->challenge, waiting->server, *waiting->card->invite_secret);
          if (!constant_time_equal(expected, kind.proof)) return fail(std::string(kMismatchedAnswer));
          return admit_member(introduction, *calls_.take(introduction.attempt));
        } else if constexpr (std::is_same_v<Kind, Body::MembershipFragment>) {
          return take_fragment(introduction, kind);
        } else if constexpr (std::is_same_v<Kind, Body::MembershipReceipt>) {
          // Admitted: the reply is on its way, so the call gets its time again.
          QV_TRY(PendingCall * call,
                 answered_call(introduction, {CallPurpose::Join, CallPurpose::MembershipRequest},
                               "Unexpected membership receipt"));
          call->started = clock_.now();
          return {};
        } else if constexpr (std::is_same_v<Kind, Body::MembershipNotice> ||
                             std::is_same_v<Kind, Body::Declined>) {
          QV_TRY(PendingCall * call,
                 answered_call(introduction, {CallPurpose::Join, CallPurpose::MembershipRequest},
                               "Unexpected membership receipt"));
          (void)call;
          calls_.take(introduction.attempt);
          membership_.join_refused(introduction.server,
                                   std::is_same_v<Kind, Body::Declined> ? kDeclined : kTooLargeForText);
          return {};
        } else if constexpr (std::is_same_v<Kind, Body::ManagementRequest>) {
          return answer_management_request(introduction, kind);
        } else if constexpr (std::is_same_v<Kind, Body::ActionResult>) {
          return take_action_result(introduction, kind);
        } else if constexpr (std::is_same_v<Kind, Body::Offer>) {
          if (!kind.hello) return fail("Unsupported caller");
          return accept_call(introduction.attempt, introduction.server, introduction.sender,
                             introduction.ticket, *kind.hello,
                             kind.offer.empty() ? std::nullopt
                                                : std::optional<std::string>(kind.offer));
        } else if constexpr (std::is_same_v<Kind, Body::Answer>) {
          return fail("Unexpected answer");
        } else {
          return {};  // Value: nothing here asks for one
        }
      },
      introduction.body.kind);
}

Result<PendingCall*> Node::answered_call(const Introduction& introduction,
                                         std::initializer_list<CallPurpose> purposes,
                                         std::string_view unexpected) {
  PendingCall* call = calls_.find(introduction.attempt);
  if (!call) return fail(std::string(unexpected));
  bool fits = false;
  for (const CallPurpose purpose : purposes) fits = fits || call->purpose == purpose;
  if (!fits) return fail(std::string(unexpected));
  if (call->server != introduction.server ||
      !constant_time_equal(call->peer.bytes, introduction.sender.bytes)) {
    return fail(std::string(kMismatchedAnswer));
  }
  return call;
}

// --- On the owner ---

Status Node::answer_admission_request(const Introduction& introduction, const ContactHello& hello,
                                      bool membership_request) {
  const auto server = servers_.find(introduction.server);
  if (server == servers_.end() || !is_owner(server->second)) {
    return fail("Only the owner can admit a member");
  }
  // The card must name the device that signed the signal and the key its answers go to.
  if (Status admissible = membership_.check_invite_digest(introduction.server, introduction.sender,
                                                          introduction.ticket, hello);
      !admissible) {
    if (!hello.invite_secret) {
      // No ticket, so nothing to decline: a device whose card passed is remembered as asking.
      if (membership_request && admissible.error().message == kInviteUnusable &&
          !server->second.is_member(introduction.sender)) {
        membership_requests_.note_ticketless(introduction.server, introduction.sender,
                                             clock_.now());
      }
      return admissible;
    }
    (void)calls_.send_sealed_signal(introduction.attempt, introduction.server, introduction.sender,
                                    introduction.ticket, Body::Declined{});
    return admissible;
  }
  if (!calls_.has_room(introduction.attempt)) return fail(std::string(kTooManyCalls));
  PendingCall waiting;
  waiting.purpose = CallPurpose::AwaitingReceipt;
  waiting.server = introduction.server;
  waiting.peer = introduction.sender;
  waiting.peer_rendezvous = introduction.ticket;
  waiting.card = hello;
  random_.fill(waiting.challenge);
  QV_CHECK(calls_.send_sealed_signal(introduction.attempt, introduction.server, introduction.sender,
                                     introduction.ticket,
                                     Body::MembershipChallenge{waiting.challenge}));
  return calls_.keep(introduction.attempt, std::move(waiting));
}

Status Node::admit_member(const Introduction& introduction, PendingCall call) {
  const std::uint64_t server = call.server;
  const auto send = [&](Body body) {
    return calls_.send_sealed_signal(introduction.attempt, server, call.peer,
                                     call.peer_rendezvous, std::move(body));
  };
  const auto reply_for = [&](const PublicKey& member) {
    const ServerState& state = servers_.at(server);
    AdmissionReply reply{channel_grants_for(state.policy, member), cards_.own_card(server), {}};
    for (const auto& [key, card] : state.cards) {
      if (key != member && key != device_public_key()) reply.cards.push_back(card);
    }
    return encode_admission(reply);
  };
  // A reply that cannot travel as signals is refused before the ticket's use is spent: the
  // new member adds one entry to the policy, a kWelcomeCardReserve is room for it.
  if (servers_.count(server) != 0 &&
      reply_for(call.peer).size() + kWelcomeCardReserve > kMaxFragments * kFragmentBytes) {
    (void)send(Body::MembershipNotice{});
    return fail(std::string(kTooLargeForText));
  }
  if (Status admitted = admit_contact(server, call.card->contact, call.card->invite_secret);
      !admitted) {
    (void)send(Body::Declined{});
    return admitted;
  }
  auto pieces = cut_reply(reply_for(call.peer));
  if (!pieces) {
    (void)send(Body::MembershipNotice{});
    return tl::unexpected(pieces.error());
  }
  QV_CHECK(send(Body::MembershipReceipt{}));
  for (Body::MembershipFragment& piece : *pieces) QV_CHECK(send(std::move(piece)));
  return {};
}

Status Node::answer_management_request(const Introduction& introduction,
                                       const Body::ManagementRequest& request) {
  const std::uint64_t server = introduction.server;
  const auto answer = [&](Body::ActionResult::Outcome outcome) {
    return calls_.send_sealed_signal(introduction.attempt, server, introduction.sender,
                                     introduction.ticket, Body::ActionResult{std::move(outcome)});
  };
  const auto state = servers_.find(server);
  if (state == servers_.end() || !is_owner(state->second)) {
    return answer(Body::ActionResult::NotOwner{});
  }
  if (!state->second.is_member(introduction.sender)) return answer(Body::ActionResult::NotMember{});
  if (const auto* invite = std::get_if<OwnerRequest::Invite>(&request.request.value)) {
    auto code = membership_.issue_invite(server, introduction.sender, invite->uses,
                                         invite->lifetime_hours);
    return answer(Body::ActionResult::Reply{code ? *code : code.error().message});
  }
  const auto& action = std::get<OwnerRequest::Action>(request.request.value);
  if (Status applied = apply_owner_action(server, introduction.sender, action.action); !applied) {
    return answer(Body::ActionResult::Reply{applied.error().message});
  }
  return answer(Body::ActionResult::Applied{servers_.at(server).policy.policy.revision});
}

Status Node::accept_call(std::uint64_t call, std::uint64_t server, const PublicKey& caller,
                         const Bytes32& caller_rendezvous, const ContactHello& card,
                         const std::optional<std::string>& offer) {
  // The session's link takes the attempt's identifier: one that names a live link would
  // replace that link, or take it along when the session fails.
  if (calls_.find(call) || links_.find(call)) return fail("Duplicate connection");
  if (!card.contact.card.addresses.empty() || !offer) return fail("Unsupported caller");
  // A browser that answered where it should offer gets nothing opened for it.
  if (sdp_looks_like_answer(*offer)) return fail(std::string(kNativeAnswersOnly));
  if (Status admissible = membership_.check_invite_digest(server, caller, caller_rendezvous, card);
      !admissible) {
    if (admissible.error().message != kInviteUnusable) return admissible;
    answer_unadmitted_caller(call, server, caller, caller_rendezvous, card);
    return {};
  }
  // A browser already linked for this server keeps its session; this offer is dropped.
  if (links_.usable_link(server, caller, clock_.now())) return {};
  // Each session holds sockets and a share of the runtime: a caller gets one at a time, and
  // all callers together no more than the pending calls allow.
  if (!calls_.has_room(call) ||
      calls_.find_call(CallPurpose::BrowserSession, server, caller)) {
    return fail(std::string(kTooManyCalls));
  }
  QV_TRY(std::shared_ptr<std::atomic<bool>> session,
         transport_->open_browser_session(call, caller, server, card, offer));
  PendingCall pending;
  pending.purpose = CallPurpose::BrowserSession;
  pending.started = clock_.now();
  pending.server = server;
  pending.peer = caller;
  pending.peer_rendezvous = caller_rendezvous;
  pending.session = std::move(session);
  pending.report = false;
  return calls_.keep(call, std::move(pending));
}

Status Node::send_call_introduction(std::uint64_t id, IntroductionBody body) {
  const PendingCall* call = calls_.find(id);
  if (!call) return fail(std::string(kCallNoLongerPending));
  return calls_.send_sealed_signal(id, call->server, call->peer, call->peer_rendezvous,
                                   std::move(body));
}

void Node::answer_unadmitted_caller(std::uint64_t call, std::uint64_t server,
                                    const PublicKey& caller, const Bytes32& caller_rendezvous,
                                    const ContactHello& card) {
  // A caller that showed a ticket hears it was refused. One without a ticket hears the
  // server's revision only when it asked for membership moments ago, this device owns the
  // server and does not list it yet; anyone else hears nothing. A failed answer is dropped.
  if (card.invite_secret) {
    (void)calls_.send_sealed_signal(call, server, caller, caller_rendezvous, Body::Declined{});
    return;
  }
  const auto state = servers_.find(server);
  if (state == servers_.end() || !is_owner(state->second) || state->second.is_member(caller) ||
      !membership_requests_.asked_without_ticket(server, caller, clock_.now())) {
    return;
  }
  (void)calls_.send_sealed_signal(call, server, caller, caller_rendezvous,
                                  Body::Value{state->second.policy.policy.revision});
}

// --- On the joiner and the member ---

Status Node::answer_challenge(const Introduction& introduction, const Bytes32& challenge) {
  QV_TRY(PendingCall * call,
         answered_call(introduction, {CallPurpose::Join, CallPurpose::MembershipRequest},
                       "Unexpected membership challenge"));
  const Bytes32 proof = membership_proof(challenge, call->server, *call->card->invite_secret);
  return calls_.send_sealed_signal(introduction.attempt, call->server, call->peer,
                                   call->peer_rendezvous, Body::MembershipProof{proof});
}

Status Node::take_fragment(const Introduction& introduction,
                           const Body::MembershipFragment& fragment) {
  QV_TRY(PendingCall * call,
         answered_call(introduction, {CallPurpose::Join, CallPurpose::MembershipRequest},
                       kMismatchedAnswer));
  QV_TRY(std::optional<Bytes> joined, call->reply->take(fragment));
  if (!joined) return {};
  const std::uint64_t server = call->server;
  const PublicKey owner = call->peer;
  calls_.take(introduction.attempt);
  auto reply = take_from_bytes<AdmissionReply>(*joined);
  if (!reply || !reply->rest.empty()) {
    membership_.join_refused(server, "Incomplete membership reply");
    return fail("Incomplete membership reply");
  }
  if (!constant_time_equal(reply->value.owner_card.card.device_key.bytes, owner.bytes)) {
    return fail(std::string(kMismatchedAnswer));
  }
  QV_CHECK(ContactCard::verify(reply->value.owner_card, server, clock_));
  QV_CHECK(receive_policy(reply->value.policy, owner, server));
  QV_CHECK(cards_.store_member_card(server, reply->value.owner_card));
  for (const SignedContactCard& card : reply->value.cards) {
    if (ContactCard::verify(card, server, clock_)) (void)cards_.store_member_card(server, card);
  }
  membership_.complete_join(server);
  return {};
}

Status Node::take_action_result(const Introduction& introduction,
                                const Body::ActionResult& result) {
  bool invitation = false;
  if (calls_.find(introduction.attempt) == nullptr) {
    // The call gave up waiting, yet the owner took the request: its answer still counts.
    const std::optional<FailedChange> late = failed_changes_.take_answered(
        introduction.server, introduction.attempt, introduction.sender);
    if (!late) return fail("Unexpected action result");
    invitation = late->invitation;
  } else {
    QV_TRY(PendingCall * call, answered_call(introduction, {CallPurpose::OwnerChange},
                                             "Unexpected action result"));
    invitation = std::holds_alternative<OwnerRequest::Invite>(call->request->value);
    calls_.take(introduction.attempt);
  }
  return std::visit(
      [&](const auto& outcome) -> Status {
        using Outcome = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<Outcome, Body::ActionResult::Applied>) {
          notices_.push(kChangeApplied);
        } else if constexpr (std::is_same_v<Outcome, Body::ActionResult::Reply>) {
          if (!invitation) {
            notices_.push(outcome.text);
          } else if (Status kept = membership_.accept_invite_reply(introduction.server,
                                                                   introduction.sender, outcome.text);
                     !kept) {
            // Not a code: the owner's reason for making none.
            notices_.push(outcome.text);
          }
        } else if constexpr (std::is_same_v<Outcome, Body::ActionResult::NotOwner>) {
          notices_.push(kOwnerMoved);
        } else {
          notices_.push(kNotListed);
        }
        note_change();
        return {};
      },
      result.result);
}

// --- Calls that end ---

bool Node::request_membership(std::uint64_t server, const PublicKey& owner) {
  const auto join = pending_joins().find(server);
  if (join == pending_joins().end()) return false;
  const Invite& invite = join->second.invite;
  if (!constant_time_equal(invite.owner.bytes, owner.bytes) || invite.rendezvous_key == Bytes32{}) {
    return false;
  }
  // One request at a time, and none while a join call to the owner waits on its answer.
  if (calls_.find_call(CallPurpose::MembershipRequest, server, owner) ||
      calls_.find_call(CallPurpose::Join, server, owner)) {
    return true;
  }
  if (!membership_requests_.may_request(server, owner, clock_.now())) return true;
  PendingCall call;
  call.purpose = CallPurpose::MembershipRequest;
  call.server = server;
  call.peer = owner;
  call.peer_rendezvous = invite.rendezvous_key;
  call.card = ContactHello{cards_.own_card(server), invite.token};
  call.reply = std::make_unique<FragmentAssembly>();
  ContactHello hello = *call.card;
  return static_cast<bool>(
      calls_.place(std::move(call), Body::MembershipRequest{std::move(hello), 0}));
}

void Node::follow_up_memberships(Instant now) {
  for (const auto& [server, peer] : dialer_.recent_dials(now)) {
    (void)request_membership(server, peer);
  }
  std::set<std::uint64_t> waiting;
  for (const auto& [server, join] : membership_.pending_joins()) waiting.insert(server);
  for (const std::uint64_t server : membership_requests_.due(now, waiting)) {
    const auto join = membership_.pending_joins().find(server);
    if (join == membership_.pending_joins().end()) continue;
    const PublicKey owner = join->second.invite.owner;
    if (links_.any_to(server, owner)) continue;  // the owner's welcome is on its way
    (void)request_membership(server, owner);
  }
}

void Node::fail_pending_call(std::uint64_t id, std::string_view message) {
  std::optional<PendingCall> call = calls_.take(id);
  if (call) {
    switch (call->purpose) {
      case CallPurpose::MembershipRequest:
        membership_.membership_request_failed(call->server);
        break;
      case CallPurpose::OwnerChange:
        failed_changes_.record(
            call->server,
            FailedChange{clock_.now(), id, call->peer,
                         std::holds_alternative<OwnerRequest::Invite>(call->request->value)});
        notices_.push(kChangeNotConfirmed);
        break;
      default:
        if (call->session) call->session->store(false);
        if (call->report) membership_.join_dial_ended(call->server, call->peer, message);
        break;
    }
    // Only a browser session's link shares its call's identifier.
    if (call->purpose == CallPurpose::BrowserSession) drop_link(id);
  }
}

}  // namespace qv
