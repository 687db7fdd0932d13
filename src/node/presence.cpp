// Presences: the filter, announcing our own, and the member services beside it.
#include "node/presence.h"

#include <utility>

#include "crypto/constant_time.h"
#include "node/node.h"
#include "store/contacts.h"
#include "store/settings.h"

namespace qv {

Presence visible_media_presence(const SignedPolicy& policy, const PublicKey& viewer,
                                const PublicKey& member, Presence presence, Clock& clock) {
  if (presence.voice_channel) {
    const std::uint64_t channel = *presence.voice_channel;
    const ChannelRecord* record = policy.channel_record(channel);
    const bool shown = record && record->channel.kind == ChannelKind::Voice &&
                       policy.can_in_channel(viewer, channel, VIEW_CHANNELS, clock) &&
                       policy.can_in_channel(member, channel, JOIN_VOICE, clock);
    if (!shown) presence.voice_channel.reset();
  }
  if (presence.stream) {
    const std::uint64_t channel = presence.stream->channel;
    const bool shown = policy.can_in_channel(viewer, channel, WATCH_STREAMS, clock) &&
                       policy.can_in_channel(member, channel, GO_LIVE, clock);
    if (!shown) presence.stream.reset();
  }
  return presence;
}

Presence Node::own_presence_for(std::uint64_t server) const {
  Presence presence;
  if (voice_ && voice_->server == server) presence.voice_channel = voice_->channel;
  presence.muted = muted_ || deafened_;
  presence.deafened = deafened_;
  presence.away = away_;
  // The broadcast and what we watch join the presence with the stream code.
  return presence;
}

void Node::announce_presence() {
  for (auto& [id, link] : links_) {
    if (!link.confirmed) continue;
    const auto server = servers_.find(link.server_id);
    if (server == servers_.end()) continue;
    Presence presence =
        visible_media_presence(server->second.policy, link.peer, device_public_key(),
                               own_presence_for(link.server_id), clock_);
    if (link.last_sent_presence == presence) continue;
    link.last_sent_presence = presence;
    link.link->send_control(ControlPacket::Presence{std::move(presence)});
  }
}

void Node::schedule_presence() {
  if (!presence_due_) presence_due_ = clock_.now();
}

Status Node::set_away(bool away) {
  QV_CHECK(store_.set_setting(setting_key::kAway, away));
  away_ = away;
  announce_presence();
  note_change();
  return {};
}

Result<bool> Node::store_member_card(std::uint64_t server, const SignedContactCard& card) {
  const PublicKey& key = card.card.device_key;
  if (constant_time_equal(key.bytes, device_public_key().bytes)) return false;
  const auto found = servers_.find(server);
  if (found == servers_.end()) return fail("Unknown server");
  ServerState& state = found->second;
  if (!state.is_member(key)) return false;
  if (const auto known = state.cards.find(key);
      known != state.cards.end() && known->second.card.time >= card.card.time) {
    return false;
  }
  QV_CHECK(ContactCard::verify(card, server, clock_));
  QV_CHECK(save_contact(store_, card));
  state.cards[key] = card;
  note_change();
  return true;
}

std::vector<SocketAddress> Node::own_addresses() const {
  std::vector<SocketAddress> addresses = local_addresses_;
  if (public_address_) {
    bool listed = false;
    for (const SocketAddress& address : addresses) listed = listed || address == *public_address_;
    if (!listed) addresses.insert(addresses.begin(), *public_address_);
  }
  return addresses;
}

void Node::relay_to_server(std::uint64_t server, const ControlPacket& packet,
                           std::optional<std::uint64_t> source_link) {
  for (auto& [id, link] : links_) {
    if (!link.confirmed || link.server_id != server || source_link == id) continue;
    link.link->send_control(packet);
  }
}

std::vector<std::pair<PublicKey, std::uint8_t>> Node::stream_viewers() const {
  std::vector<std::pair<PublicKey, std::uint8_t>> viewers;
  viewers.reserve(4);
  for (const auto& [id, link] : links_) {
    if (link.watch_quality != kNotWatching) viewers.emplace_back(link.peer, link.watch_quality);
  }
  return viewers;
}

}  // namespace qv
