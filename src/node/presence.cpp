/*
 * Tells confirmed peers what this device is doing and records what they report, trimmed both ways
 * to what the policy allows. Going out, the state built for one server is filtered for each peer
 * and sent if it differs from the last one on that link. Coming in, a packet passes the same
 * filter into the server's presences, which can be filtered again under a newer policy. A
 * scheduled announcement goes out only when maintain runs after the delay.
 */
#include "node/presence.h"

#include <utility>

#include "model/text_rules.h"
#include "store/settings.h"

namespace qv {
namespace {

constexpr std::size_t kMaxStreamTitleChars = 80;

}  // namespace

// Works on its own copy and clears only the voice channel and the stream; the other fields pass
// through. Both sides must qualify: the viewer to see the activity, the member to take part in it.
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

Presence Presences::own_presence_for(std::uint64_t server) const {
  Presence presence;
  const std::optional<VoiceSeat>& seat = voice_.seat();
  if (seat && seat->server == server) presence.voice_channel = seat->channel;
  // Deafened implies muted: with muted false and deafened true, peers get both as true.
  presence.muted = voice_.muted() || voice_.deafened();
  presence.deafened = voice_.deafened();
  presence.away = away_;
  if (const std::optional<Broadcast>& live = streams_.broadcast(); live && live->server == server) {
    presence.stream = StreamInfo{live->channel, live->stream_id, live->title,
                                 static_cast<VideoQuality>(live->level)};
  }
  if (const std::optional<WatchedStream>& watched = streams_.watched();
      watched && watched->server == server) {
    presence.watching = watched->stream_id;
  }
  return presence;
}

void Presences::announce() {
  for (auto& [id, link] : context_.links) {
    if (!link.confirmed) continue;
    const auto server = context_.servers.find(link.server_id);
    if (server == context_.servers.end()) continue;
    Presence presence =
        visible_media_presence(server->second.policy, link.peer, context_.device_public_key(),
                               own_presence_for(link.server_id), context_.clock);
    // Compared after filtering, so a policy change that alters what this peer may see also
    // triggers a send.
    if (link.presence.last_sent == presence) continue;
    link.presence.last_sent = presence;
    link.link->send_control(ControlPacket::Presence{std::move(presence)});
  }
}

void Presences::schedule() {
  // The first request fixes the time; later ones do not push it back, so a burst ends in one
  // announcement.
  if (!due_) due_ = context_.clock.now();
}

void Presences::maintain(Instant now) {
  if (due_ && now - *due_ > kPresenceDelay) {
    due_.reset();
    announce();
  }
}

Status Presences::set_away(bool away) {
  // Stored first: if that fails, away_ keeps its value and no peer is told.
  QV_CHECK(context_.store.set_setting(setting_key::kAway, away));
  away_ = away;
  announce();
  context_.note_change();
  return {};
}

Status Presences::receive(const LinkState& link, const ControlPacket::Presence& packet) {
  if (packet.presence.stream && !text_ok(packet.presence.stream->title, kMaxStreamTitleChars)) {
    return fail("Invalid stream");
  }
  // at() needs a known server; handle_packet has checked that before a packet gets here.
  ServerState& state = context_.servers.at(link.server_id);
  state.presences[link.peer] = visible_media_presence(
      state.policy, context_.device_public_key(), link.peer, packet.presence, context_.clock);
  return {};
}

void Presences::peer_confirmed(ServerState& state, const PublicKey& peer) {
  state.presences[peer] = Presence{};
}

void Presences::peer_unlinked(std::uint64_t server, const PublicKey& peer) {
  // Another confirmed link to the same peer keeps its presence alive.
  if (context_.links.confirmed_to(server, peer)) return;
  if (const auto state = context_.servers.find(server); state != context_.servers.end()) {
    state->second.presences.erase(peer);
  }
}

// Only narrows: an activity cleared here returns with the peer's next presence packet, not when
// the permission does.
void Presences::reduce(ServerState& state) {
  for (auto it = state.presences.begin(); it != state.presences.end();) {
    if (!state.is_member(it->first)) {
      it = state.presences.erase(it);
      continue;
    }
    it->second = visible_media_presence(state.policy, context_.device_public_key(), it->first,
                                        std::move(it->second), context_.clock);
    ++it;
  }
}

}  // namespace qv
