/*
 * Decides what the action dialogs offer, without drawing anything or keeping state. Permissions
 * are asked of the policy at the clock's current time, so callers should ask again rather than
 * hold on to an answer. Quality levels run from 0, the best, to 2, the lowest, throughout.
 */
#include "ui/dialogs/actions/action_rules.h"

#include <algorithm>

#include "model/permissions.h"
#include "model/video_quality.h"
#include "ui/widgets/row_builders.h"

namespace qv {

std::vector<VoiceChannelRow> voice_channel_rows(const ServerState& server, const PublicKey& self,
                                                std::optional<std::uint64_t> seat, Clock& clock) {
  std::vector<VoiceChannelRow> rows;
  for (const ChannelRecord& record : server.policy.channels) {
    const Channel& channel = record.channel;
    if (channel.kind != ChannelKind::Voice) continue;
    if (!server.policy.policy.can(self, channel, JOIN_VOICE, clock)) continue;
    const bool joined = seat == channel.id;
    // This device is counted by its seat and skipped in the loop, so its own presence cannot count
    // it twice or keep it listed after leaving. Seated with two others gives 1 + 2 = 3.
    std::size_t count = joined ? 1 : 0;
    for (const auto& [member, presence] : server.presences) {
      if (member != self && presence.voice_channel == channel.id) ++count;
    }
    rows.push_back({channel.id,
                    channel.name + "    \u00B7    " + std::to_string(count) + " in voice", joined});
  }
  return rows;
}

Channel new_voice_channel(const SignedPolicy& policy, RandomSource& random) {
  // Wider than the 16-bit position so that adding one cannot wrap: 65535 becomes 65536 and is then
  // capped at 65535. Channels of every kind count, not just voice.
  std::uint32_t highest = 0;
  for (const ChannelRecord& record : policy.channels) {
    highest = std::max<std::uint32_t>(highest, record.channel.position);
  }
  const auto position = static_cast<std::uint16_t>(std::min<std::uint32_t>(highest + 1, 65535));
  return Channel::make(ChannelKind::Voice, "", position, random);
}

bool shows_screen_warning(const std::vector<CaptureSource>& sources,
                          std::optional<std::size_t> chosen) {
  return chosen && *chosen < sources.size() && sources[*chosen].kind == CaptureKind::Screen;
}

std::vector<std::uint8_t> playback_levels(std::uint8_t limit) {
  std::vector<std::uint8_t> levels;
  // Best level first: a limit of 0 gives 0, 1, 2; 1 gives 1, 2; anything higher gives only 2.
  if (limit == 0) levels.push_back(0);
  if (limit <= 1) levels.push_back(1);
  levels.push_back(2);
  return levels;
}

std::string playback_row_label(std::uint8_t level) {
  // A level above 2 is read as 2, which keeps the index inside the three presets used here.
  const QualityPreset& preset = kQualityPresets[std::min<std::uint8_t>(level, 2)];
  const std::uint32_t fps =
      video_quality_preset(static_cast<VideoQuality>(preset.preset)).frames_per_second;
  return std::string(preset.name) + "   \u00B7   " + std::to_string(fps) + " fps   \u00B7   " +
         std::to_string(preset.target_kbps) + " kbps";
}

std::optional<std::string> host_limit_line(std::uint8_t limit) {
  if (limit == 0) return std::nullopt;
  return "The host is sharing up to " +
         std::string(kQualityPresets[std::min<std::uint8_t>(limit, 2)].name) + ".";
}

MessageActions message_actions(const Policy& policy, const Channel& channel, const PublicKey& self,
                               const Post& post, Clock& clock) {
  MessageActions actions;
  const bool own = post.author == self;
  actions.card = policy.can(self, channel, VIEW_CHANNELS, clock);
  actions.react = policy.can(self, channel, REACT_TO_MESSAGES, clock);
  const bool send = policy.can(self, channel, SEND_MESSAGES, clock);
  actions.reply = send;
  actions.copy = !post.text.empty();
  actions.pin = policy.can(self, channel, PIN_MESSAGES, clock);
  // Editing needs the right to send as well as authorship, while removing one's own post needs no
  // permission. A moderator can remove another's post but not edit it.
  actions.edit = own && send;
  actions.remove = own || policy.can(self, channel, MODERATE, clock);
  return actions;
}

Status check_edit_allowed(bool send_waits, bool draft_held) {
  // When both apply, the waiting message is the one reported.
  if (send_waits) return fail("Wait for your last message to finish sending");
  if (draft_held) return fail("Finish or clear your current draft first");
  return {};
}

}  // namespace qv
