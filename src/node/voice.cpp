#include "node/voice.h"

namespace qv {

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
  seat_ = target;
  return {};
}

void Voice::set_mute_deafen(bool muted, bool deafened) {
  muted_ = muted;
  deafened_ = deafened;
}

void Voice::revalidate() {
  // Watching and broadcasting are checked here too once streams exist; only the seat does now.
  if (!seat_) return;
  const auto server = context_.servers.find(seat_->server);
  const bool kept = server != context_.servers.end() &&
                    server->second.policy.channel_record(seat_->channel) != nullptr &&
                    server->second.policy.can_in_channel(context_.device_public_key(),
                                                         seat_->channel, JOIN_VOICE,
                                                         context_.clock);
  if (!kept) seat_.reset();
}

}  // namespace qv
