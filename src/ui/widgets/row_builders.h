// The rows of the pick lists and name lists that the views and dialogs show, built from one
// server's live data: who and what is listed, in which order. Every builder is a pure function
// of its inputs and allocates only the list it returns (and the labels it formats).
//
// Thread-safety: interface thread, with the client's lock held for as long as the rows live
// (name rows and room rows borrow from the locked state).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/post.h"
#include "model/signed_policy.h"
#include "node/server_state.h"
#include "platform/clock.h"

namespace qv {

struct QualityRow {
  std::uint8_t preset;  // 0 HD, 1 Mobile, 2 Saver
  std::string label;
};
struct ChannelRow {
  std::uint64_t channel;
  std::string label;
};
struct RoleRow {
  std::uint64_t role;
  std::string name;
};
struct MemberRow {
  PublicKey key;
};
// A display name: borrowed from the locked state when it lives there, else owned (a contact
// card's name is formed on the fly by ServerState::member_name).
using NameRow = std::string;
using RoomRow = std::pair<const PublicKey*, const Presence*>;

struct QualityPreset {
  std::uint8_t preset;
  std::string_view name;
  std::uint32_t target_kbps;
};
inline constexpr QualityPreset kQualityPresets[3] = {
    {0, "HD \u00B7 720p", 1800}, {1, "Mobile \u00B7 360p", 360}, {2, "Saver \u00B7 240p", 175}};

enum class MemberSection : std::uint8_t { Online, Offline };

// "HD · 720p   ·   1800 kbps target", and so on, in preset order.
std::vector<QualityRow> collect_quality_labels();

// The channels in which `self` may go live, in the policy's order.
std::vector<ChannelRow> collect_stream_audience(const SignedPolicy& policy, const PublicKey& self,
                                                Clock& clock);

// The text channels in which `self` may plan events, in the policy's order.
std::vector<ChannelRow> collect_event_channels(const SignedPolicy& policy, const PublicKey& self,
                                               Clock& clock);

// Every role, Everyone first, by identifier.
std::vector<RoleRow> collect_manage_rows(const std::map<std::uint64_t, Role>& roles);

// The names of the given roles by identifier; identifiers that name no role are left out.
std::vector<NameRow> collect_role_rows(const std::set<std::uint64_t>& ids,
                                       const std::map<std::uint64_t, Role>& roles);

// The members of one section, by key. A member is online when it is this device or when the
// server holds a presence for it.
std::vector<MemberRow> collect_member_rows(const ServerState& server, const PublicKey& self,
                                           MemberSection section);

// The names of those who gave `answer`, by key.
std::vector<NameRow> collect_member_names(const std::map<PublicKey, std::uint8_t>& answers,
                                          std::uint8_t answer, const ServerState& server);

// The names of at most `limit` members in voice channel `channel`, by key.
std::vector<NameRow> collect_typing_names(const std::map<PublicKey, Presence>& presences,
                                          std::uint64_t channel, std::size_t limit,
                                          const ServerState& server);

// The members in voice channel `channel` with their presence, by key.
std::vector<RoomRow> collect_room_rows2(const std::map<PublicKey, Presence>& presences,
                                        std::uint64_t channel);

// The local dates of the events among `posts`, in list order, duplicates kept. `utc_offset`
// gives the local offset from UTC at an instant (Unix ms), in seconds.
std::vector<std::chrono::year_month_day> collect_calendar_days(
    const std::vector<Post>& posts, const std::function<std::int64_t(std::int64_t)>& utc_offset);

// The local offset of this device at `unix_ms`, in seconds.
std::int64_t local_utc_offset(std::int64_t unix_ms);

// "Voice · name" for a voice channel, "#name" for a text channel.
std::string channel_label(const Channel& channel);

}  // namespace qv
