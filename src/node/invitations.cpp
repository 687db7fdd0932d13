// Invitations: the owner makes them, members ask the owner for them, and a member keeps the
// code the owner sent back.
//
// Only the owner's device can make an invitation that works, since only it keeps the tickets
// and admits callers. A member with Create invites asks the owner, who checks the right again
// with its own copy of the policy: the asking device's word for it counts for nothing.
#include "crypto/constant_time.h"
#include "node/node.h"
#include "store/invites.h"

namespace qv {
namespace {

constexpr std::uint16_t kMaxInviteUses = 100;
constexpr std::uint16_t kMaxInviteHours = 168;
constexpr std::int64_t kHourMs = 3'600'000;

}  // namespace

Result<std::string> Node::issue_invite(std::uint64_t server, const PublicKey& requester,
                                       std::uint16_t uses, std::uint16_t lifetime_hours) {
  QV_TRY(const ServerState* state, server_state(server));
  if (!is_owner(*state)) return fail("Invites must go to the owner");
  if (!state->policy.policy.has_server_permission(requester, INVITE_MEMBERS)) {
    return fail("You can’t create invites here");
  }
  if (uses < 1 || uses > kMaxInviteUses || lifetime_hours < 1 ||
      lifetime_hours > kMaxInviteHours) {
    return fail("Invalid invite lifetime");
  }
  Invite invite;
  invite.server_id = server;
  invite.owner = device_public_key();
  invite.addresses = own_addresses();
  random_.fill(invite.token);
  invite.expires = clock_.now_ms() + std::int64_t{lifetime_hours} * kHourMs;
  invite.rendezvous_key = signaling_.public_key().bytes;
  QV_CHECK(add_invite(store_, invite, uses, clock_));
  return encode_invite(invite);
}

Status Node::create_invite(std::uint64_t server, std::uint16_t uses,
                           std::uint16_t lifetime_hours) {
  QV_TRY(const ServerState* state, server_state(server));
  if (!state->policy.policy.has_server_permission(device_public_key(), INVITE_MEMBERS)) {
    return fail("You can’t create invites here");
  }
  last_created_invite_.reset();
  if (!is_owner(*state)) {
    return send_to_owner(server, ControlPacket(ControlPacket::InviteRequest{uses, lifetime_hours}));
  }
  QV_TRY(std::string code, issue_invite(server, device_public_key(), uses, lifetime_hours));
  last_created_invite_ = KnownInvite{server, std::move(code)};
  note_change();
  return {};
}

Status Node::accept_invite_reply(std::uint64_t server, const PublicKey& sender,
                                 std::string_view code) {
  QV_TRY(const Invite invite, parse_invite(code, clock_));
  QV_TRY(const ServerState* state, server_state(server));
  if (!constant_time_equal(sender.bytes, state->owner().bytes) ||
      !constant_time_equal(invite.owner.bytes, sender.bytes) || invite.server_id != server) {
    return fail("Wrong invitation owner");
  }
  last_received_invite_ = KnownInvite{server, std::string(code)};
  note_change();
  return {};
}

}  // namespace qv
