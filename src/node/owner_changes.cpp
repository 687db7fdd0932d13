// Owner policies and server changes: applying a new policy and handing it out, admitting a
// device, and leaving a server. Each reaches every part that keeps something of the server.
#include <limits>
#include <utility>
#include <vector>

#include "mail/management_token.h"
#include "node/node.h"
#include "store/servers.h"

namespace qv {

Status Node::change_server(std::uint64_t server, PolicyAction action) {
  QV_TRY(const ServerState* state, server_state(server));
  if (is_owner(*state)) return apply_owner_action(server, device_public_key(), std::move(action));
  return send_to_owner(server, ControlPacket(ControlPacket::Action{std::move(action)}));
}

Status Node::create_invite(std::uint64_t server, std::uint16_t uses,
                           std::uint16_t lifetime_hours) {
  // Our own checks first; only a request that found no link to the owner goes sealed.
  Status made = membership_.create_invite(server, uses, lifetime_hours);
  if (made || made.error().message != kNoOwnerLink) return made;
  return send_to_owner(server, ControlPacket(ControlPacket::InviteRequest{uses, lifetime_hours}));
}

Status Node::send_to_owner(std::uint64_t server, const ControlPacket& packet) {
  QV_TRY(const ServerState* state, server_state(server));
  Status direct = links_.send_to_owner(*state, packet, clock_.now());
  if (direct || direct.error().message != kNoOwnerLink) return direct;

  // No link: the request goes sealed through the mailbox, to the rendezvous key of the
  // owner's card, and its answer comes back as a signal.
  const auto owner_card = state->cards.find(state->owner());
  if (owner_card == state->cards.end() || owner_card->second.card.rendezvous_key == Bytes32{}) {
    return direct;
  }
  std::size_t waiting = 0;
  for (const auto& [id, call] : calls_.calls()) {
    if (call.purpose != CallPurpose::OwnerChange) continue;
    if (call.server == server || ++waiting >= kMaxPendingCalls) {
      return fail("Wait for the owner’s previous response");
    }
  }
  OwnerRequest request;
  if (const auto* action = packet.as<ControlPacket::Action>()) {
    request.value = OwnerRequest::Action{action->action};
  } else if (const auto* invite = packet.as<ControlPacket::InviteRequest>()) {
    request.value = OwnerRequest::Invite{invite->uses, invite->lifetime_hours};
  } else {
    return fail("Unsupported server change");
  }
  PendingCall call;
  call.purpose = CallPurpose::OwnerChange;
  call.server = server;
  call.peer = state->owner();
  call.peer_rendezvous = owner_card->second.card.rendezvous_key;
  call.request = request;
  QV_CHECK(calls_.place(std::move(call), IntroductionBody::ManagementRequest{
                                             state->policy.policy.revision, std::move(request)}));
  notices_.push("Waiting for the owner to confirm…");
  return {};
}

void Node::hand_out_policy(ServerState& state) {
  std::vector<std::uint64_t> former;
  for (auto& [id, link] : links_) {
    if (link.server_id != state.id()) continue;
    if (state.is_member(link.peer)) {
      if (link.confirmed) {
        link.link->send_control(
            ControlPacket::Policy{channel_grants_for(state.policy, link.peer)});
      }
      continue;
    }
    // A device that is no longer a member hears why, and then nothing more: whatever it does
    // with the notice (only the owner's counts for it), keeping its link would go on feeding
    // it cards, presence and posts of a server it left.
    if (link.confirmed) {
      link.link->send_control(ControlPacket::Removed{state.policy.policy.revision});
    }
    former.push_back(id);
  }
  // Dropping a link lets go of its queue: the transport writes what was queued on it, this
  // notice last, and then ends the connection.
  for (const std::uint64_t id : former) drop_link(id);
}

Status Node::apply_owner_policy(const SignedPolicy& signed_policy,
                                const std::optional<Bytes24>& invite_secret) {
  const bool owner =
      constant_time_equal(signed_policy.policy.owner.bytes, device_public_key().bytes);
  if (owner && !grant_inventory_digest(signed_policy, device_public_key())) {
    return fail("Incomplete owner policy");
  }
  QV_CHECK(save_server(store_, signed_policy, invite_secret, /*prune=*/true, clock_));

  const std::uint64_t id = signed_policy.policy.server_id;
  ServerState& state = servers_[id];
  state.policy = signed_policy;
  // Cards of devices that left are of no use and would be dialled for nothing.
  cards_.drop_former_members(state);
  hand_out_policy(state);
  presences_.reduce(state);
  revalidate_media_permissions();
  // A download whose channel the new policy hides from us ends here.
  files_.sweep_downloads();
  mailboxes_.track(id);
  presences_.announce();
  note_change();
  return {};
}

Status Node::admit_contact(std::uint64_t server, const SignedContactCard& card,
                           const std::optional<Bytes24>& ticket) {
  QV_TRY(const std::optional<SignedPolicy> admitted,
         membership_.sign_admission(server, card, ticket));
  if (admitted) QV_CHECK(apply_owner_policy(*admitted, ticket));
  QV_TRY(const bool changed, cards_.store_member_card(server, card));
  if (changed) {
    const PublicKey& key = card.card.device_key;
    const ControlPacket packet(ControlPacket::Contacts{{card}});
    for (auto& [id, link] : links_) {
      if (link.server_id == server && link.confirmed && link.peer != key) {
        link.link->send_control(packet);
      }
    }
  }
  return {};
}

Status Node::forget_server(std::uint64_t server) {
  QV_TRY(const ServerState* state, server_state(server));
  // The owner asks the mailbox to drop the server's boxes: the registration with no boxes,
  // under the revision the owner would sign next, so that no older registration can replace
  // it. It is made before the server's rows go, since it needs the policy.
  std::optional<MailJob> clearing;
  bool clearing_failed = false;
  const auto& url = state->policy.policy.mailbox_url;
  if (is_owner(*state) && url && *url == mailbox_base_url_) {
    const std::uint64_t revision = state->policy.policy.revision;
    if (revision == std::numeric_limits<std::uint64_t>::max()) return fail("Revision exhausted");
    if (auto manage = management_token(device_key_, state->policy, mailbox_base_url_)) {
      manage->boxes.clear();
      manage->counter = revision + 1;
      clearing = MailJob{MailJobKind::DeleteBox, DeleteBoxHead{server}, mailbox_base_url_,
                         MailRequest(std::move(*manage)), 0};
    } else {
      clearing_failed = true;
    }
  }
  QV_CHECK(delete_server(store_, server));
  if (clearing) clearing_failed = !mail_lanes_->submit(std::move(*clearing));
  if (clearing_failed) notices_.push(kMailboxNotCleared);

  const std::vector<std::uint64_t> server_links = links_.of_server(server);
  servers_.erase(server);
  for (const std::uint64_t id : server_links) drop_link(id);
  dialer_.forget_server(server);
  membership_requests_.forget_server(server);
  failed_changes_.forget_server(server);
  mailboxes_.forget(server);
  revalidate_media_permissions();
  files_.sweep_downloads();
  note_change();
  return {};
}

}  // namespace qv
