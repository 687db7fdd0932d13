/*
 * Tracks one voice seat and moves encoded frames between the links and a bounded ring. Joining,
 * muting, deafening and revalidating change the seat or the flags and then recompute the list of
 * peers the transport lets through. Frames take the seat as a claim to be proved: send and receive
 * look up its server and rights again for each frame, with the current clock. An outgoing frame is
 * encoded once and handed to each listener's link; an accepted incoming one waits in the ring
 * until take_received removes it from the front.
 */
#include "node/voice.h"

#include <utility>

#include "model/media_packets.h"

namespace qv {
namespace {

bool payload_fits(std::size_t size) { return size >= 1 && size <= kMaxVoicePayload; }

}  // namespace

Status Voice::join(std::optional<VoiceSeat> target) {
  if (target) {
    const auto server = context_.servers.find(target->server);
    if (server == context_.servers.end()) return fail("Server not found");
    const SignedPolicy& policy = server->second.policy;
    const ChannelRecord* record = policy.channel_record(target->channel);
    if (!record || record->channel.kind != ChannelKind::Voice ||
        !policy.can_in_channel(context_.device_public_key(), target->channel, JOIN_VOICE,
                               context_.clock)) {
      return fail("You cannot join this voice channel");
    }
  }
  // Nothing has changed before this point, so a refused join leaves the old seat, ring and peer
  // list as they were.
  seat_ = target;
  received_.clear();
  want_voice_from_members();
  return {};
}

void Voice::set_mute_deafen(bool muted, bool deafened) {
  muted_ = muted;
  deafened_ = deafened;
  if (deafened_) received_.clear();
  want_voice_from_members();
}

void Voice::revalidate() {
  // Without a seat the peer list is already empty, because giving one up recomputed it.
  if (!seat_) return;
  const auto server = context_.servers.find(seat_->server);
  const bool kept = server != context_.servers.end() &&
                    server->second.policy.channel_record(seat_->channel) != nullptr &&
                    server->second.policy.can_in_channel(context_.device_public_key(),
                                                         seat_->channel, JOIN_VOICE,
                                                         context_.clock);
  if (!kept) {
    seat_.reset();
    received_.clear();
  }
  // Needed even when the seat is kept: the server's members may have changed, and the list is
  // built from them.
  want_voice_from_members();
}

void Voice::want_voice_from_members() {
  std::vector<PublicKey> peers;
  if (seat_ && !deafened_) {
    const auto server = context_.servers.find(seat_->server);
    if (server != context_.servers.end()) {
      for (const auto& [device, member] : server->second.policy.policy.members) {
        if (device != context_.device_public_key()) peers.push_back(device);
      }
    }
  }
  // The members come sorted by key, as the transport keeps them.
  if (peers == voice_peers_) return;
  // Copied before the move below, since the next call compares against this list to decide whether
  // the transport must hear.
  voice_peers_ = peers;
  context_.transport.want_datagrams_from(std::move(peers));
}

bool Voice::may_speak(const PublicKey& device, const VoiceSeat& seat) const {
  const auto server = context_.servers.find(seat.server);
  if (server == context_.servers.end()) return false;
  const SignedPolicy& policy = server->second.policy;
  const ChannelRecord* record = policy.channel_record(seat.channel);
  return record && record->channel.kind == ChannelKind::Voice &&
         policy.can_in_channel(device, seat.channel, JOIN_VOICE | SPEAK, context_.clock);
}

void Voice::send(std::uint32_t sequence, ByteSpan payload) {
  if (!seat_ || muted_ || deafened_ || !payload_fits(payload.size())) return;
  const PublicKey& self = context_.device_public_key();
  if (!may_speak(self, *seat_)) return;
  // at() cannot throw here, because may_speak has just found this server.
  const ServerState& server = context_.servers.at(seat_->server);
  const Bytes frame = encode_voice_frame(
      VoicePacket{seat_->channel, sequence, Bytes(payload.begin(), payload.end())});
  const auto now = context_.clock.now();
  // The presence map holds one entry per device, so each listener gets the frame once.
  for (const auto& [device, presence] : server.presences) {
    // Presence alone is not enough: a member whose right to join was withdrawn may still be shown
    // in the channel.
    if (device == self || presence.voice_channel != seat_->channel || presence.deafened ||
        !server.policy.can_in_channel(device, seat_->channel, JOIN_VOICE, context_.clock)) {
      continue;
    }
    const std::optional<std::uint64_t> link_id =
        context_.links.usable_link(seat_->server, device, now);
    if (!link_id) continue;
    context_.links.find(*link_id)->link->send_media(frame);
  }
}

void Voice::receive(const LinkState& link, VoicePacket packet) {
  // Only a confirmed member's link says for sure who sent the frame.
  if (deafened_ || !seat_ || !link.confirmed || !link.member) return;
  // The packet names only a channel, so the server is taken from the link it came on.
  if (link.server_id != seat_->server || packet.channel_id != seat_->channel) return;
  if (!payload_fits(packet.payload.size())) return;
  const auto server = context_.servers.find(seat_->server);
  if (server == context_.servers.end()) return;
  const auto& presences = server->second.presences;
  const auto presence = presences.find(link.peer);
  if (presence == presences.end() || presence->second.voice_channel != seat_->channel ||
      presence->second.muted || !may_speak(link.peer, *seat_)) {
    return;
  }
  // With 96 frames waiting, the next one pushes out the oldest and the size stays 96.
  if (received_.size() == kReceivedVoiceCapacity) received_.pop_front();
  received_.push_back(HeardVoice{link.peer, std::move(packet)});
}

std::optional<HeardVoice> Voice::take_received() {
  if (received_.empty()) return std::nullopt;
  HeardVoice oldest = std::move(received_.front());
  received_.pop_front();
  return oldest;
}

}  // namespace qv
