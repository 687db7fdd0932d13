#include "ui/panels/voice_room.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "imgui.h"
#include "ui/mod/app.h"
#include "ui/panels/panel_paint.h"
#include "ui/style/fonts.h"
#include "ui/style/theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace {

constexpr Rgba kRoomTint{8, 18, 15, 21};
constexpr Rgba kTalkTint{12, 26, 21, 30};

constexpr auto kSpeakingWindow = std::chrono::milliseconds(250);

// One 44-point person row: avatar, name (with " (you)" for the user) and the voice mark.
void voice_member_row(App& app, const Profile& profile, bool own, bool muted, bool speaking) {
  const Box row = full_width_row(44);
  const float cy = (row.y0 + row.y1) / 2;
  avatar(app.textures.avatars, profile.avatar_index, row.x0 + 21, cy, 33,
         speaking ? colour::kSuccess : colour::kFaintText);
  const Rgba name_colour = speaking ? colour::kSuccess : colour::kSoftText;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  ImFont* font = font_medium(15);
  const Box name{row.x0 + 44, row.y0, std::max(row.x1 - 44, row.x0 + 44), row.y1};
  if (own) {
    char label[160];
    std::snprintf(label, sizeof label, "%s (you)", profile.display_name.c_str());
    paint_clipped_text(draw, name, label, font, 15, name_colour);
  } else {
    paint_clipped_text(draw, name, profile.display_name, font, 15, name_colour);
  }
  if (muted) {
    paint_icon(row.x1 - 19, cy, 1485, 17, colour::kDanger);
  } else {
    paint_icon(row.x1 - 19, cy, 157, 17, speaking ? colour::kSuccess : colour::kFaintText);
  }
}

const Profile* profile_of(const ServerState& server, const PublicKey& key) {
  const auto found = server.find_member(key);
  if (!found) return nullptr;
  if (const auto* card = std::get_if<const SignedContactCard*>(&*found)) {
    return &(*card)->card.profile;
  }
  return &std::get<const Member*>(*found)->profile;
}

}  // namespace

bool is_speaking(std::chrono::steady_clock::time_point last_voiced,
                 std::chrono::steady_clock::time_point now) {
  return now - last_voiced < kSpeakingWindow;
}

std::size_t room_head_count(std::size_t presences, bool in_room) {
  return presences + (in_room ? 1 : 0);
}

RoomFooter room_footer(bool in_room, std::size_t presences, bool push_to_talk_mode) {
  if (!in_room && presences == 0) return RoomFooter::NobodyHere;
  if (in_room && push_to_talk_mode) return RoomFooter::PushToTalk;
  return RoomFooter::None;
}

void show_voice_room(App& app, ClientState& state, const ServerState& server,
                     const Channel& room, bool in_room) {
  Node& node = *state.node;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const auto& seat = node.voice();

  // The rooms to choose from.
  for (const ChannelRecord& record : server.policy.channels) {
    const Channel& channel = record.channel;
    if (channel.kind != ChannelKind::Voice) continue;
    ImGui::PushID(&record);
    const Box row = full_width_row(42);
    const float cy = (row.y0 + row.y1) / 2;
    const Hit h = hit_area("room", row);
    const bool chosen = channel.id == room.id;
    if (chosen) {
      fill_rounded_rect(draw, row, 10, straight_from_premultiplied(kRoomTint));
    } else if (h.hovered) {
      fill_rounded_rect(draw, row, 10, colour::kWidget);
    }
    paint_icon(row.x0 + 21, cy, channel.hidden ? 1376 : 2443, 17, chosen ? colour::kSuccess : colour::kMutedText);
    paint_clipped_text(draw, {row.x0 + 41, row.y0, row.x0 + 41 + std::max(row.width() - 68, 0.0f), row.y1},
                       channel.name, font_medium(15), 15, colour::kText);
    if (seat && seat->server == server.id() && seat->channel == channel.id) {
      paint_icon(row.x1 - 18, cy, 157, 17, colour::kSuccess);
    }
    if (h.clicked) app.layout.voice_channel = channel.id;
    ImGui::PopID();
  }

  std::size_t presences = 0;
  for (const auto& [key, presence] : server.presences) {
    if (presence.voice_channel == room.id) ++presences;
  }

  // The header: "IN ROOM   2".
  {
    const Box row = full_width_row(29);
    char header[128];
    int n = std::snprintf(header, sizeof header, "IN ");
    for (char c : room.name) {
      if (n >= static_cast<int>(sizeof header) - 24) break;
      header[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::snprintf(header + n, sizeof header - static_cast<std::size_t>(n), "   %zu",
                  room_head_count(presences, in_room));
    text_left(font_bold(12), 12, row.x0 + 5, (row.y0 + row.y1) / 2, header, colour::kMutedText);
  }

  if (in_room) {
    voice_member_row(app, node.profile(), true, node.muted(), state.microphone_level > 0.01f);
  }
  const Instant now = app.now();
  for (const auto& [key, presence] : server.presences) {
    if (presence.voice_channel != room.id) continue;
    const Profile* profile = profile_of(server, key);
    if (profile == nullptr) continue;
    const auto heard = state.speaking_times.find(key);
    const bool speaking = heard != state.speaking_times.end() && is_speaking(heard->second, now);
    voice_member_row(app, *profile, false, presence.muted, speaking);
  }

  switch (room_footer(in_room, presences, state.audio.push_to_talk)) {
    case RoomFooter::NobodyHere: {
      const Box row = full_width_row(35);
      text_left(font_regular(15), 15, row.x0 + 4, (row.y0 + row.y1) / 2,
                "Nobody\u2019s here yet.", colour::kMutedText);
      break;
    }
    case RoomFooter::PushToTalk: {
      const Box row = full_width_row(45);
      const Hit h = hit_area("push-to-talk", row);
      // In the compact layout the row is the talk key; the wide layout's Space key is read by
      // the frame before the panes draw.
      if (app.compact) app.push_to_talk = h.held;
      fill_rounded_rect(draw, row, 10,
                        app.push_to_talk ? straight_from_premultiplied(kTalkTint) : colour::kWidget);
      text_centred(font_bold(14), 14, (row.x0 + row.x1) / 2, (row.y0 + row.y1) / 2,
                   app.compact ? "Hold to talk" : "Hold Space to talk", colour::kSuccess);
      break;
    }
    case RoomFooter::None:
      break;
  }
}

}  // namespace qv
