// The voice seat, mute and deafen, and dropping out of voice when the right to it goes.
#include "node/node.h"

namespace qv {

Status Node::join_voice(std::optional<VoiceSeat> target) {
  if (target) {
    const auto server = servers_.find(target->server);
    if (server == servers_.end()) return fail("Server not found");
    const SignedPolicy& policy = server->second.policy;
    const ChannelRecord* record = policy.channel_record(target->channel);
    if (!record || record->channel.kind != ChannelKind::Voice ||
        !policy.can_in_channel(device_public_key(), target->channel, JOIN_VOICE, clock_)) {
      return fail("You cannot join this voice channel");
    }
  }
  voice_ = target;
  announce_presence();
  note_change();
  return {};
}

void Node::set_mute_deafen(bool muted, bool deafened) {
  muted_ = muted;
  deafened_ = deafened;
  announce_presence();
  note_change();
}

void Node::revalidate_media_permissions() {
  // Watching and broadcasting are checked here too once streams exist; only the seat does now.
  if (!voice_) return;
  const auto server = servers_.find(voice_->server);
  const bool kept = server != servers_.end() &&
                    server->second.policy.channel_record(voice_->channel) != nullptr &&
                    server->second.policy.can_in_channel(device_public_key(), voice_->channel,
                                                         JOIN_VOICE, clock_);
  // The caller announces the change; announcing here would send a second presence.
  if (!kept) voice_.reset();
}

}  // namespace qv
