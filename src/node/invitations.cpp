// Membership: making, requesting and receiving invitations.
#include <string>
#include <utility>

#include "node/membership.h"
#include "store/invites.h"

namespace qv {
namespace {

constexpr std::uint16_t kMaxInviteUses = 100;
constexpr std::uint16_t kMaxInviteHours = 168;
constexpr std::int64_t kHourMs = 3'600'000;

}  // namespace

// Serves both the owner's own request (create_invite) and a member's request that reached the
// owner by mailbox. The permission check is against `requester`, while the invite always names
// this device as owner.
Result<std::string> Membership::issue_invite(std::uint64_t server, const PublicKey& requester,
                                             std::uint16_t uses, std::uint16_t lifetime_hours) {
  QV_TRY(const ServerState* state, context_.server_state(server));
  if (!context_.is_owner(*state)) return fail("Invites must go to the owner");
  if (!state->policy.policy.has_server_permission(requester, INVITE_MEMBERS)) {
    return fail("You can’t create invites here");
  }
  if (uses < 1 || uses > kMaxInviteUses || lifetime_hours < 1 ||
      lifetime_hours > kMaxInviteHours) {
    return fail("Invalid invite lifetime");
  }
  Invite invite;
  invite.server_id = server;
  invite.owner = context_.device_public_key();
  invite.addresses = cards_.own_addresses();
  context_.random.fill(invite.token);
  // The lifetime was checked above, so the sum stays small: 24 hours add 86,400,000 ms, and the
  // longest, 168 hours, adds 604,800,000.
  invite.expires = context_.clock.now_ms() + std::int64_t{lifetime_hours} * kHourMs;
  invite.rendezvous_key = context_.signaling.public_key().bytes;
  // Stored before it is encoded, so that no code goes out for an invite the store failed to take.
  // The number of uses is handed over beside the invite, not set in it.
  QV_CHECK(add_invite(context_.store, invite, uses, context_.clock));
  return encode_invite(invite);
}

// On the owner the code is ready on return. On a member, success means only that the request was
// queued on a link to the owner.
Status Membership::create_invite(std::uint64_t server, std::uint16_t uses,
                                 std::uint16_t lifetime_hours) {
  QV_TRY(const ServerState* state, context_.server_state(server));
  if (!state->policy.policy.has_server_permission(context_.device_public_key(), INVITE_MEMBERS)) {
    return fail("You can’t create invites here");
  }
  // An earlier code must not pass for the result of this request, so it goes before anything below
  // can fail. A refusal above leaves it in place.
  last_created_invite_.reset();
  if (!context_.is_owner(*state)) {
    return context_.links.send_to_owner(
        *state, ControlPacket(ControlPacket::InviteRequest{uses, lifetime_hours}),
        context_.clock.now());
  }
  QV_TRY(std::string code,
         issue_invite(server, context_.device_public_key(), uses, lifetime_hours));
  last_created_invite_ = KnownInvite{server, std::move(code)};
  context_.note_change();
  return {};
}

// Fails when the text is not an invite code; take_action_result relies on that to show the text as
// the owner's reason instead.
Status Membership::accept_invite_reply(std::uint64_t server, const PublicKey& sender,
                                       std::string_view code) {
  QV_TRY(const Invite invite, parse_invite(code, context_.clock));
  QV_TRY(const ServerState* state, context_.server_state(server));
  // The sender must own the server here, and the invite must name that same sender and server;
  // otherwise a reply could slip in an invite to somewhere else.
  if (!constant_time_equal(sender.bytes, state->owner().bytes) ||
      !constant_time_equal(invite.owner.bytes, sender.bytes) || invite.server_id != server) {
    return fail("Wrong invitation owner");
  }
  last_received_invite_ = KnownInvite{server, std::string(code)};
  context_.note_change();
  return {};
}

}  // namespace qv
