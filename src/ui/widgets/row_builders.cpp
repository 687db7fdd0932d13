/*
 * Turns server state into the plain rows that lists and pickers show. Each builder walks a
 * container in its own order, keeps the entries that pass its test and returns a new vector, so
 * rows drawn from maps and sets come out in key order. The two channel builders share one
 * permission filter, and the calendar builder takes its time zone as a function, a role
 * local_utc_offset fits.
 */
#include "ui/widgets/row_builders.h"

#include <ctime>

#include "model/permissions.h"

namespace qv {

namespace {

// Whether two keys are equal, in time independent of where they differ.
bool same_key(const PublicKey& a, const PublicKey& b) {
  unsigned char diff = 0;
  // Every byte is visited and the differences are gathered, with no early exit.
  for (std::size_t i = 0; i < a.bytes.size(); ++i) diff |= a.bytes[i] ^ b.bytes[i];
  return diff == 0;
}

// Lists the channels on which `self` holds `bits`, in policy order and at most once per id. The
// kind is tested on each record, but only the first record of an id can give a row: with
// text_only, a voice record followed by a text record of the same id yields nothing.
std::vector<ChannelRow> channels_where(const SignedPolicy& policy, const PublicKey& self,
                                       Clock& clock, Permissions bits, bool text_only) {
  std::vector<ChannelRow> rows;
  for (const ChannelRecord& record : policy.channels) {
    if (text_only && record.channel.kind != ChannelKind::Text) continue;
    // Looked up again by identifier: the first record of that id is the one that counts.
    const ChannelRecord* found = nullptr;
    for (const ChannelRecord& candidate : policy.channels) {
      if (candidate.channel.id == record.channel.id) {
        found = &candidate;
        break;
      }
    }
    if (found != &record) continue;
    if (!policy.policy.can(self, record.channel, bits, clock)) continue;
    rows.push_back({record.channel.id, channel_label(record.channel)});
  }
  return rows;
}

// A presence with no voice channel matches no id, not even 0.
bool in_voice_channel(const Presence& presence, std::uint64_t channel) {
  return presence.voice_channel && *presence.voice_channel == channel;
}

}  // namespace

std::string channel_label(const Channel& channel) {
  return channel.kind == ChannelKind::Voice ? "Voice \u00B7 " + channel.name : "#" + channel.name;
}

std::vector<QualityRow> collect_quality_labels() {
  std::vector<QualityRow> rows;
  rows.reserve(3);
  for (const QualityPreset& preset : kQualityPresets) {
    rows.push_back({preset.preset, std::string(preset.name) + "   \u00B7   " +
                                       std::to_string(preset.target_kbps) + " kbps target"});
  }
  return rows;
}

std::vector<ChannelRow> collect_stream_audience(const SignedPolicy& policy, const PublicKey& self,
                                                Clock& clock) {
  return channels_where(policy, self, clock, GO_LIVE, false);
}

std::vector<ChannelRow> collect_event_channels(const SignedPolicy& policy, const PublicKey& self,
                                               Clock& clock) {
  return channels_where(policy, self, clock, PLAN_EVENTS, true);
}

std::vector<RoleRow> collect_manage_rows(const std::map<std::uint64_t, Role>& roles) {
  std::vector<RoleRow> rows;
  rows.reserve(roles.size());
  for (const auto& [id, role] : roles) rows.push_back({id, role.name});
  return rows;
}

std::vector<NameRow> collect_role_rows(const std::set<std::uint64_t>& ids,
                                       const std::map<std::uint64_t, Role>& roles) {
  std::vector<NameRow> rows;
  for (std::uint64_t id : ids) {
    // An id with no role behind it is dropped, so the result can be shorter than `ids`.
    if (const auto it = roles.find(id); it != roles.end()) rows.push_back(it->second.name);
  }
  return rows;
}

std::vector<MemberRow> collect_member_rows(const ServerState& server, const PublicKey& self,
                                           MemberSection section) {
  std::vector<MemberRow> rows;
  for (const auto& [key, member] : server.policy.policy.members) {
    // The user's own key counts as online even without a presence entry.
    const bool online = same_key(key, self) || server.presences.count(key) != 0;
    if (online == (section == MemberSection::Online)) rows.push_back({key});
  }
  return rows;
}

std::vector<NameRow> collect_member_names(const std::map<PublicKey, std::uint8_t>& answers,
                                          std::uint8_t answer, const ServerState& server) {
  std::vector<NameRow> rows;
  for (const auto& [key, given] : answers) {
    if (given == answer) rows.push_back(server.member_name(key));
  }
  return rows;
}

// Selects by voice channel, the same test collect_room_rows2 uses, and stops at `limit` rows. The
// names kept are the first in key order, and a limit of 0 gives none.
std::vector<NameRow> collect_typing_names(const std::map<PublicKey, Presence>& presences,
                                          std::uint64_t channel, std::size_t limit,
                                          const ServerState& server) {
  std::vector<NameRow> rows;
  for (const auto& [key, presence] : presences) {
    if (rows.size() >= limit) break;
    if (in_voice_channel(presence, channel)) rows.push_back(server.member_name(key));
  }
  return rows;
}

std::vector<RoomRow> collect_room_rows2(const std::map<PublicKey, Presence>& presences,
                                        std::uint64_t channel) {
  std::vector<RoomRow> rows;
  for (const auto& [key, presence] : presences) {
    // Built from the addresses of the map's own key and presence, so a row that keeps them is good
    // only while that entry stays in the map. Inserting other entries does not move it.
    if (in_voice_channel(presence, channel)) rows.emplace_back(&key, &presence);
  }
  return rows;
}

// Gives one day per post that has an event, in post order, so two events on one day give that day
// twice.
std::vector<std::chrono::year_month_day> collect_calendar_days(
    const std::vector<Post>& posts, const std::function<std::int64_t(std::int64_t)>& utc_offset) {
  using namespace std::chrono;
  std::vector<year_month_day> days;
  for (const Post& post : posts) {
    if (!post.event) continue;
    // Start is in milliseconds and the offset in seconds. A start of 84600000 (23:30 UTC on 1
    // January 1970) with offset 3600 becomes 88200000, which falls on 2 January.
    const std::int64_t local_ms = post.event->start + utc_offset(post.event->start) * 1000;
    // floor rounds towards the past, so times before 1970 also land on the right day.
    days.emplace_back(floor<std::chrono::days>(sys_time<milliseconds>(milliseconds(local_ms))));
  }
  return days;
}

// Returns seconds east of UTC as they apply at the given moment, so summer time follows the date
// asked about and not today's. If the time cannot be converted, the result is 0, which is UTC.
std::int64_t local_utc_offset(std::int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace qv
