// Membership: joining a server with an invitation, on the joining device.
#include <string>
#include <utility>
#include <vector>

#include "node/membership.h"

#include "net/native/endpoint.h"

namespace qv {
namespace {

constexpr std::string_view kJoinLinkClosed =
    "Couldn’t join. The other device closed the connection.";

}  // namespace

// Starts the dial and records the join as pending. The record then leaves through complete_join on
// success, end_join with a notice, or cancel_join without one.
Status Membership::join_with_invite(std::string_view text) {
  QV_TRY(Invite invite, parse_invite(text, context_.clock));
  const std::uint64_t server = invite.server_id;
  if (constant_time_equal(invite.owner.bytes, context_.device_public_key().bytes) ||
      context_.servers.count(server) != 0) {
    return fail("You are already in this server");
  }
  // One join per server, since the map is keyed by server and the other methods find the join by
  // that key alone.
  if (pending_joins_.size() >= kMaxPendingJoins || pending_joins_.count(server) != 0) {
    return fail("A join is already in progress");
  }
  ContactHello join_card{cards_.own_card(server), invite.token};
  // The join is recorded only once the dial has started, so a failed start leaves nothing pending.
  // The invite is moved into the record last, because the card and the call still read it.
  QV_CHECK(dialer_.start_call(invite.owner, invite.addresses, invite.rendezvous_key,
                              std::move(join_card)));
  pending_joins_.emplace(server, PendingJoin{std::move(invite), context_.clock.now()});
  context_.note_change();
  return {};
}

std::optional<PublicKey> Membership::expected_owner(std::uint64_t server) const {
  const auto join = pending_joins_.find(server);
  if (join == pending_joins_.end()) return std::nullopt;
  return join->second.invite.owner;
}

// Gives the server whose join depends on this link: one not yet confirmed, awaiting a welcome, and
// leading to the very owner the invite names. Any other link gives none.
std::optional<std::uint64_t> Membership::join_waiting_on(const LinkState& link) const {
  if (link.confirmed || !link.awaiting_welcome) return std::nullopt;
  const auto join = pending_joins_.find(link.server_id);
  if (join == pending_joins_.end()) return std::nullopt;
  if (!constant_time_equal(join->second.invite.owner.bytes, link.peer.bytes)) return std::nullopt;
  return link.server_id;
}

void Membership::end_join(std::uint64_t server, std::string_view notice) {
  // Several events can end the same join; only the first finds the record, so the user gets one
  // notice.
  if (pending_joins_.erase(server) == 0) return;
  context_.notices.push(notice);
  context_.note_change();
}

void Membership::cancel_join(std::uint64_t server) {
  pending_joins_.erase(server);
  context_.note_change();
}

void Membership::join_link_closed(std::uint64_t server) { end_join(server, kJoinLinkClosed); }

bool Membership::link_waits_for_welcome(std::uint64_t server) const {
  for (const auto& [id, link] : context_.links) {
    // An empty optional never equals a server identifier, so links that no join waits on are
    // passed over.
    if (join_waiting_on(link) == server) return true;
  }
  return false;
}

// The outcome of a dial counts only while the join is pending and the peer is the invite's owner;
// a late result, or one for another device, changes nothing.
void Membership::join_dial_ended(std::uint64_t server, const PublicKey& peer,
                                 std::string_view reason) {
  const auto join = pending_joins_.find(server);
  if (join == pending_joins_.end()) return;
  if (!constant_time_equal(join->second.invite.owner.bytes, peer.bytes)) return;
  // A link that came up after all is still being greeted: the join waits on it instead.
  if (link_waits_for_welcome(server)) return;
  end_join(server, reason.empty() ? kNoDirectConnection : reason);
}

void Membership::expire_joins(std::chrono::steady_clock::time_point now) {
  // Collected first and ended afterwards, because end_join erases from the map this loop walks.
  std::vector<std::uint64_t> lost;
  for (const auto& [server, join] : pending_joins_) {
    // A join is due as soon as its age equals the deadline, not only once it is past it.
    if (now - join.started < kDialOutcomeDeadline || link_waits_for_welcome(server)) continue;
    lost.push_back(server);
  }
  // A link that waits has its own deadline for the welcome (the node's reply timeout).
  for (const std::uint64_t server : lost) end_join(server, kDialTimedOut);
}

void Membership::complete_join(std::uint64_t server) {
  // Without a pending join this does nothing, so a repeated or late completion neither publishes
  // the card again nor marks the server as just joined.
  if (pending_joins_.erase(server) == 0) return;
  // A card that fails to publish costs only a notice; the join itself still stands.
  if (Status published = cards_.publish(server); !published) {
    context_.notices.push_owned(std::move(published.error().message));
  }
  just_joined_ = server;
  context_.note_change();
}

}  // namespace qv
