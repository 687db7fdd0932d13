// First contact on a new link: who the caller is, and whether it may hear anything of the
// server.
//
// The side that dialled waits for the other's welcome. The side that accepted checks the
// caller's card and then greets it with the server's policy, but only a member, or a caller the
// owner admits here and now by its invitation, is greeted: the policy names every member and
// role, and a stranger learns nothing of it. Anyone else hears why and loses the link.
#include "crypto/constant_time.h"
#include "node/node.h"

namespace qv {

Status Node::greet_link(std::uint64_t link_id, const std::optional<ContactHello>& hello) {
  LinkState& link = links_.at(link_id);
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
    QV_CHECK(store_member_card(link.server_id, card));
  }
  // Admission stored a new policy and may have sent packets: look everything up again.
  const auto still = links_.find(link_id);
  if (still == links_.end()) return fail("Connection closed");
  const std::uint64_t server_id = still->second.server_id;
  const ServerState& state = servers_.at(server_id);
  ControlPacket::Welcome welcome{channel_grants_for(state.policy, still->second.peer),
                                 own_contact_card(server_id)};
  if (!still->second.link->send_control(welcome)) return fail("Connection closed");
  return confirm_link(link_id);
}

Status Node::admit_caller(std::uint64_t link_id, const ContactHello& hello) {
  const LinkState& link = links_.at(link_id);
  const std::uint64_t server = link.server_id;
  // Only the owner keeps the tickets: anywhere else a good one would look spent.
  if (!is_owner(servers_.at(server))) return fail("Invites must go to the owner");
  QV_CHECK(check_invite_digest(server, link.peer, std::nullopt, hello));
  return admit_contact(server, hello.contact, hello.invite_secret);
}

}  // namespace qv
