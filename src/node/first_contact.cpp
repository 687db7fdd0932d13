// First contact on a new link: who the caller is, whether it may hear anything of the server,
// and putting the link into service.
//
// The side that dialled waits for the other's welcome. The side that accepted checks the
// caller's card and then greets it with the server's policy, but only a member, or a caller the
// owner admits here and now by its invitation, is greeted: the policy names every member and
// role, and a stranger learns nothing of it. Anyone else hears why and loses the link.
#include "node/node.h"

namespace qv {

Status Node::greet_link(std::uint64_t link_id, const std::optional<ContactHello>& hello) {
  LinkState& link = *links_.find(link_id);
  if (!hello) {
    // We dialled, for a join or to reach a member: the peer greets us, and the link goes into
    // service on its welcome.
    link.awaiting_welcome = true;
    return {};
  }
  const SignedContactCard& card = hello->contact;
  if (!constant_time_equal(card.card.device_key.bytes, link.peer.bytes)) {
    return fail("Identity mismatch");
  }
  const auto server = servers_.find(link.server_id);
  if (server == servers_.end()) return fail("Server not found");
  if (!server->second.is_member(link.peer)) {
    if (!hello->invite_secret) return fail("Not a member");
    QV_CHECK(admit_caller(link_id, *hello));
  } else {
    QV_CHECK(ContactCard::verify(card, link.server_id, clock_));
    QV_CHECK(cards_.store_member_card(link.server_id, card));
  }
  // Admission stored a new policy and may have sent packets: look everything up again.
  LinkState* still = links_.find(link_id);
  if (!still) return fail("Connection closed");
  const std::uint64_t server_id = still->server_id;
  const ServerState& state = servers_.at(server_id);
  ControlPacket::Welcome welcome{channel_grants_for(state.policy, still->peer),
                                 cards_.own_card(server_id)};
  if (!still->link->send_control(welcome)) return fail("Connection closed");
  return confirm_link(link_id);
}

Status Node::admit_caller(std::uint64_t link_id, const ContactHello& hello) {
  const LinkState& link = *links_.find(link_id);
  const std::uint64_t server = link.server_id;
  // Only the owner keeps the tickets: anywhere else a good one would look spent.
  if (!is_owner(servers_.at(server))) return fail("Invites must go to the owner");
  QV_CHECK(membership_.check_invite_digest(server, link.peer, std::nullopt, hello));
  return admit_contact(server, hello.contact, hello.invite_secret);
}

Status Node::handle_welcome(std::uint64_t link_id, const ControlPacket::Welcome& welcome) {
  const LinkState& link = *links_.find(link_id);
  if (link.confirmed || !link.awaiting_welcome ||
      !constant_time_equal(link.peer.bytes, welcome.card.card.device_key.bytes)) {
    return fail("Unexpected welcome");
  }
  const std::uint64_t server = link.server_id;
  const PublicKey peer = link.peer;
  QV_CHECK(ContactCard::verify(welcome.card, server, clock_));
  QV_CHECK(receive_policy(welcome.policy, peer, server));
  QV_CHECK(cards_.store_member_card(server, welcome.card));
  membership_.complete_join(server);
  LinkState* still = links_.find(link_id);
  if (!still) return {};
  const auto state = servers_.find(server);
  if (state == servers_.end()) return {};
  const SignedPolicy& ours = state->second.policy;
  if (ours.policy.revision > welcome.policy.policy.revision) {
    still->link->send_control(ControlPacket::Policy{channel_grants_for(ours, peer)});
  }
  return confirm_link(link_id);
}

Status Node::confirm_link(std::uint64_t link_id) {
  LinkState* link = links_.find(link_id);
  if (!link) return fail("Connection closed");
  // A second link to a peer we already hear from: what the peer told us on the first still
  // holds, and it will not tell us again.
  const bool already_linked = links_.confirmed_to(link->server_id, link->peer);
  link->confirmed = true;
  link->awaiting_welcome = false;
  link->opened_at.reset();
  link->last_packet_at = clock_.now();
  const auto server = servers_.find(link->server_id);
  if (server == servers_.end()) return fail("Unknown server");
  ServerState& state = server->second;
  if (!state.is_member(link->peer)) return fail("Unknown peer");
  link->member = true;
  if (!already_linked) presences_.peer_confirmed(state, link->peer);
  link->link->send_control(cards_.cards_for(state, link->peer));
  history_.resync(*link);
  presences_.announce();
  note_change();
  retire_doubled_links(link_id);
  return {};
}

void Node::resync_link(std::uint64_t link_id) {
  if (LinkState* link = links_.find(link_id)) history_.resync(*link);
}

}  // namespace qv
