// Owner policies and server changes, leaving a server, and putting links into service.
#include <limits>
#include <utility>
#include <vector>

#include "crypto/constant_time.h"
#include "node/node.h"
#include "node/presence.h"
#include "store/servers.h"

namespace qv {

Status Node::change_server(std::uint64_t server, PolicyAction action) {
  QV_TRY(const ServerState* state, server_state(server));
  if (is_owner(*state)) return apply_owner_action(server, device_public_key(), std::move(action));
  return send_to_owner(server, ControlPacket(ControlPacket::Action{std::move(action)}));
}

Status Node::send_to_owner(std::uint64_t server, const ControlPacket& packet) {
  QV_TRY(const ServerState* state, server_state(server));
  const Instant now = clock_.now();
  for (auto& [id, link] : links_) {
    if (link.server_id != server || !link.confirmed) continue;
    if (!constant_time_equal(link.peer.bytes, state->owner().bytes)) continue;
    const bool recent = now - link.last_packet_at < kActiveWindow;
    if (!recent && !link.is_open()) continue;
    if (!link.link->send_control(packet)) return fail("Couldn’t reach the owner");
    return {};
  }
  // Without a link the request would go sealed through the mailbox's signals, which this
  // device cannot send yet.
  return fail("Connect to the owner to make this change");
}

void Node::hand_out_policy(ServerState& state) {
  for (auto& [id, link] : links_) {
    if (link.server_id != state.id() || !link.confirmed) continue;
    if (state.is_member(link.peer)) {
      link.link->send_control(ControlPacket::Policy{channel_grants_for(state.policy, link.peer)});
    } else {
      link.link->send_control(ControlPacket::Removed{state.policy.policy.revision});
    }
  }
}

void Node::reduce_presences(ServerState& state) {
  for (auto it = state.presences.begin(); it != state.presences.end();) {
    if (!state.is_member(it->first)) {
      it = state.presences.erase(it);
      continue;
    }
    it->second = visible_media_presence(state.policy, device_public_key(), it->first,
                                        std::move(it->second), clock_);
    ++it;
  }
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
  std::erase_if(state.cards, [&](const auto& card) { return !state.is_member(card.first); });
  hand_out_policy(state);
  reduce_presences(state);
  revalidate_media_permissions();
  // A download whose channel the new policy hides from us ends here.
  sweep_downloads();
  track_server_mailbox(id);
  announce_presence();
  note_change();
  return {};
}

Status Node::forget_server(std::uint64_t server) {
  QV_TRY(const ServerState* state, server_state(server));
  std::optional<std::uint64_t> clearing_revision;
  const auto& url = state->policy.policy.mailbox_url;
  if (is_owner(*state) && url && *url == mailbox_base_url_) {
    const std::uint64_t revision = state->policy.policy.revision;
    if (revision == std::numeric_limits<std::uint64_t>::max()) return fail("Revision exhausted");
    clearing_revision = revision + 1;
  }
  QV_CHECK(delete_server(store_, server));
  if (clearing_revision && !mailbox_->submit_clearing(server, *clearing_revision)) {
    notices_.push(kMailboxNotCleared);
  }

  std::vector<std::uint64_t> server_links;
  for (const auto& [id, link] : links_) {
    if (link.server_id == server) server_links.push_back(id);
  }
  servers_.erase(server);
  for (const std::uint64_t id : server_links) drop_link(id);
  std::erase_if(dialing_, [&](const auto& entry) { return entry.first.server == server; });
  std::erase_if(retry_at_, [&](const auto& entry) { return entry.first.server == server; });
  std::erase_if(recent_dials_, [&](const auto& entry) { return entry.first.server == server; });
  erase_server_mailbox(server);
  revalidate_media_permissions();
  sweep_downloads();
  note_change();
  return {};
}

Status Node::confirm_link(std::uint64_t link_id) {
  const auto found = links_.find(link_id);
  if (found == links_.end()) return fail("Connection closed");
  LinkState& link = found->second;
  link.confirmed = true;
  link.awaiting_welcome = false;
  link.opened_at.reset();
  link.last_packet_at = clock_.now();
  const auto server = servers_.find(link.server_id);
  if (server == servers_.end()) return fail("Unknown server");
  ServerState& state = server->second;
  if (!state.is_member(link.peer)) return fail("Unknown peer");
  link.member = true;
  state.presences[link.peer] = Presence{};

  ControlPacket::Contacts contacts;
  for (const auto& [key, card] : state.cards) {
    if (key != link.peer) contacts.cards.push_back(card);
  }
  link.link->send_control(contacts);
  resync_link(link_id);
  announce_presence();
  note_change();
  return {};
}

void Node::resync_link(std::uint64_t link_id) {
  const auto found = links_.find(link_id);
  if (found == links_.end()) return;
  LinkState& link = found->second;
  link.sync_queue.clear();
  link.cached_summary.reset();
  link.page_cursor.reset();
  link.next_page_at.reset();
  link.awaiting_ids.reset();
  link.entry_request.reset();
  const auto server = servers_.find(link.server_id);
  if (server == servers_.end()) return;
  const SignedPolicy& policy = server->second.policy;
  for (const ChannelRecord& record : policy.channels) {
    if (record.channel.kind != ChannelKind::Text) continue;
    if (policy.can_in_channel(link.peer, record.channel.id, VIEW_CHANNELS, clock_)) {
      link.sync_queue.push_back(record.channel.id);
    }
  }
}

}  // namespace qv
