/*
 * Draws the body of one pane, chosen by its kind, inside an id scope and clip rect that
 * show_rooms_pane opens and closes. The channel, voice and stream bodies are laid out here, while
 * the events, members and chat bodies are handed to their own panels. Size limits, button presses,
 * meter values and the streams pane's state are worked out by small functions after the unnamed
 * namespace that draw nothing. The drawing code asks them each frame and sends the user's actions
 * on to the App or the node.
 */
#include "ui/panels/rooms_pane.h"

#include <algorithm>
#include <cstdio>

#include "imgui.h"
#include "model/permissions.h"
#include "ui/chat/channel_view.h"
#include "ui/events/calendar_panel.h"
#include "ui/mod/app.h"
#include "ui/panels/channel_list.h"
#include "ui/panels/member_list.h"
#include "ui/panels/panel_paint.h"
#include "ui/panels/stream_viewer.h"
#include "ui/panels/voice_room.h"
#include "ui/shell/modal_host.h"
#include "ui/style/fonts.h"
#include "ui/style/theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace {

constexpr Rgba kDarkOnGreen{14, 43, 37, 255};
constexpr Rgba kDangerTint{30, 14, 17, 30};
constexpr Rgba kLeaveTint{35, 17, 19, 35};
constexpr Rgba kIdleBar{92, 104, 134, 255};

// Bar heights in points at full scale, before the 3 that meter_bar_height adds. Should kMeterBars
// grow without new entries here, the added bars would have a base of 0 and stay 3 points high.
constexpr float kMeterBase[kMeterBars] = {6, 11, 18, 10, 25, 34, 16, 26, 10, 17, 9, 6};

// The fills take straight colours; the table's translucent ones are premultiplied.
Rgba straight(Rgba premultiplied_colour) { return straight_from_premultiplied(premultiplied_colour); }

void separator(float x0, float x1, float y) {
  ImGui::GetWindowDrawList()->AddLine(ImVec2(x0, y), ImVec2(x1, y), packed_rgba(colour::kLine), 1);
}

// Avatar 0 stands in for a key that find_member does not know.
std::uint8_t avatar_of(const ServerState& server, const PublicKey& key) {
  const auto found = server.find_member(key);
  if (!found) return 0;
  if (const auto* card = std::get_if<const SignedContactCard*>(&*found)) {
    return (*card)->card.profile.avatar_index;
  }
  return std::get<const Member*>(*found)->profile.avatar_index;
}

// --- Kind 0 --------------------------------------------------------------------------------

void channels_pane(App& app, Node& node, const ServerState& server, const Box& rect) {
  // The list area already reaches further down when there is no profile card, so a low pane is
  // finished after the list.
  const Box area = channel_list_area(rect);
  begin_scroll_area("channel-list", area);
  show_channel_list(app, node, server, rect, area);
  end_scroll_area();
  if (!has_profile_card(rect)) return;

  separator(rect.x0 + 10, rect.x1 - 10, rect.y1 - 62);
  // Measured from the pane's bottom to clear the list: with y1 at 600 the list ends at 532, the
  // rule lies at 538 and the card runs from 545 to 593 with its centre at 569.
  const Box card{rect.x0 + 10, rect.y1 - 55, rect.x1 - 10, rect.y1 - 7};
  const float c = rect.y1 - 31;
  const Hit h = hit_area("profile-card", card);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (h.hovered) fill_rounded_rect(draw, card, 10, colour::kWidget);
  const bool away = node.away();
  avatar(app.textures.avatars, node.profile().avatar_index, rect.x0 + 35, c, 34,
         away ? colour::kWarning : colour::kSuccess);
  // The name begins 54 points inside the card and 34 are left for the icon at its right end, which
  // makes the 88.
  paint_clipped_text(draw,
                     {rect.x0 + 64, c - 19, rect.x0 + 64 + std::max(card.width() - 88, 0.0f), c + 1},
                     node.profile().display_name, font_bold(14), 14, colour::kText);
  text_left(font_medium(12), 12, rect.x0 + 64, c + 10, away ? "Away" : "Online",
            away ? colour::kWarning : colour::kSuccess);
  paint_icon(rect.x1 - 26, c, 1910, 16, colour::kMutedText);
  if (h.hovered) hover_text("Edit profile");
  if (h.clicked) app.modal = profile_dialog_from_node(node);
}

// --- Kind 2 --------------------------------------------------------------------------------

void room_summary_line(App& app, ClientState& state, const ServerState& server,
                       const Channel& room, bool in_room, float x0, float x1, float m) {
  // Counted first, because a room without presences shows the level meter instead of avatars and a
  // total. The user's own seat is passed separately as in_room, so being alone in the room leads
  // to the meter with "Muted" or "Connected".
  std::size_t presences = 0;
  for (const auto& [key, presence] : server.presences) {
    if (presence.voice_channel == room.id) ++presences;
  }
  if (presences == 0) {
    const float k = meter_scale(in_room, state.microphone_level);
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    for (int i = 0; i < kMeterBars; ++i) {
      const float h = meter_bar_height(i, k);
      const float x = x0 + 4.6f * static_cast<float>(i);
      fill_rounded_rect(draw, {x, m - h / 2, x + 2.4f, m + h / 2}, 2, in_room ? colour::kSuccess : kIdleBar);
    }
    if (in_room) {
      text_left(font_medium(13), 13, x0 + 67, m, state.node->muted() ? "Muted" : "Connected",
                colour::kSuccess);
    } else {
      text_left(font_medium(13), 13, x0 + 67, m, "Room is empty", colour::kMutedText);
    }
    return;
  }
  const RoomSummary summary = room_summary(presences, in_room);
  int shown = 0;
  for (const auto& [key, presence] : server.presences) {
    // Stops at the number room_summary allows, while the total beside the avatars still covers the
    // whole room.
    if (shown == summary.avatars) break;
    if (presence.voice_channel != room.id) continue;
    avatar(app.textures.avatars, avatar_of(server, key), x0 + 16 + 25.0f * static_cast<float>(shown),
           m, 28, presence.muted ? colour::kDanger : colour::kSuccess);
    ++shown;
  }
  char count[32];
  std::snprintf(count, sizeof count, "%d in voice", summary.in_voice);
  text_right(font_medium(12), 12, x1, m, count, colour::kMutedText);
}

void voice_controls(App& app, Node& node, const Channel& room, bool in_room, float x0, float x1,
                    float top) {
  const float cy = top + 19;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Muted and deafened live in the node, push to talk in the App. They are gathered in one value
  // so that press_mute and press_deafen can work out the new state without touching either.
  const VoiceFlags flags{node.muted(), node.deafened(), app.push_to_talk};
  // A deafened user is not live even when not muted, so the mute button then shows its crossed
  // state and offers "Unmute".
  const bool live = !flags.muted && !flags.deafened;

  const Box mute{x0, top, x0 + 38, top + 38};
  const Hit m = hit_area("mute", mute);
  fill_rounded_rect(draw, mute, 10, !live ? straight(kDangerTint) : m.hovered ? colour::kWidgetHover : colour::kWidget);
  paint_icon(x0 + 19, cy, live ? 1482 : 1485, 18, live ? colour::kSoftText : colour::kDanger);
  if (m.hovered) hover_text(live ? "Mute   Ctrl+M" : "Unmute");

  const Box deafen{x0 + 45, top, x0 + 83, top + 38};
  const Hit d = hit_area("deafen", deafen);
  fill_rounded_rect(draw, deafen, 10,
                    flags.deafened ? straight(kDangerTint) : d.hovered ? colour::kWidgetHover : colour::kWidget);
  paint_icon(x0 + 64, cy, flags.deafened ? 1156 : 1157, 18, flags.deafened ? colour::kDanger : colour::kSoftText);
  if (d.hovered) hover_text(flags.deafened ? "Listen" : "Deafen");

  // The buttons above were painted from the old flags; the new state shows in the next frame.
  std::optional<VoiceFlags> pressed;
  if (m.clicked) pressed = press_mute(flags);
  if (d.clicked) pressed = press_deafen(flags);
  if (pressed) {
    app.push_to_talk = pressed->transmit;
    // The node announces the new state, drops queued voice when deafened and counts the change.
    node.set_mute_deafen(pressed->muted, pressed->deafened);
  }

  // Takes the rest of the line after the two 38 point buttons and their gaps, and keeps a width of
  // 1 in a pane too narrow for it.
  const Box join{x0 + 90, top, std::max(x1, x0 + 91), top + 38};
  const bool clicked = in_room ? filled_button(join, 1698, "Leave", straight(kLeaveTint), colour::kDanger)
                               : filled_button(join, 1692, "Join voice", colour::kSuccess, kDarkOnGreen);
  // Both labels make the same call, so join_voice on the room already joined is what "Leave"
  // relies on.
  if (clicked) app.join_voice(node, room.id);
}

void voice_pane(App& app, ClientState& state, const ServerState& server, const Box& rect) {
  Node& node = *state.node;
  if (!app.layout.voice_channel) {
    text_centred(font_regular(15), 15, (rect.x0 + rect.x1) / 2, (rect.y0 + rect.y1) / 2,
                 "No voice channels", colour::kMutedText);
    return;
  }
  const ChannelRecord* record = server.policy.channel_record(*app.layout.voice_channel);
  if (record == nullptr) return;  // the frame's refresh re-selects before the next one
  const Channel& room = record->channel;
  // Server and room must both match, so a seat on another server does not count; with no seat the
  // comparison is false.
  const bool in_room = node.voice() == VoiceSeat{server.id(), room.id};

  const float pad = rect.width() > 285 ? 18 : 14;
  const float x0 = rect.x0 + pad, x1 = rect.x1 - pad, y0 = rect.y0 + 12;
  // The controls are 38 high, which leaves 12 points below them, the same as the margin at the
  // top.
  const float controls_top = rect.y1 - 50;

  if (voice_pane_tall(rect, app.compact)) {
    // Ends 11 points above the controls: in a pane 300 high the picker runs from 12 to 239 and the
    // controls start at 250.
    begin_scroll_area("voice-picker",
                      {x0, y0, x1, y0 + std::max(rect.height() - 73, 34.0f)});
    show_voice_room(app, state, server, room, in_room);
    end_scroll_area();
  } else {
    const Box header{x0, y0, x1, y0 + 34};
    const float hm = y0 + 17;
    const Hit h = hit_area("room-header", header);
    paint_icon(x0 + 10, hm, 2443, 18, in_room ? colour::kSuccess : colour::kMutedText);
    paint_clipped_text(*ImGui::GetWindowDrawList(),
                       {x0 + 28, header.y0, x0 + 28 + std::max(header.width() - 58, 0.0f), header.y1},
                       room.name, font_bold(16), 16, colour::kText);
    paint_icon(x1 - 11, hm, 475, 17, colour::kMutedText);
    if (h.hovered) hover_text("Choose a room");
    if (h.clicked) app.modal = plain_modal(ModalKind::VoiceChannels);
    // The header ends 46 points down and the controls start 50 from the bottom, so the summary
    // appears only in panes more than 108 high.
    if (controls_top - header.y1 > 12) {
      room_summary_line(app, state, server, room, in_room, x0, x1, (header.y1 + controls_top) / 2);
    }
  }
  voice_controls(app, node, room, in_room, x0, x1, controls_top);
}

// --- Kind 3 --------------------------------------------------------------------------------

void streams_pane(App& app, ClientState& state, const ServerState& server, const Box& rect) {
  Node& node = *state.node;
  const float cx = (rect.x0 + rect.x1) / 2, cy = (rect.y0 + rect.y1) / 2;
  switch (streams_pane_state(node, server)) {
    case StreamsPaneState::Reconnecting: {
      // Has a value here, because streams_pane_state answers Reconnecting only when a watch is
      // pending.
      const auto& pending = node.streams().pending_watch();
      text_centred(font_bold(16), 16, cx, cy - 29, "Reconnecting\u2026", colour::kText);
      const auto found = server.find_member(pending->streamer);
      // Used when the streamer is no longer found on the server.
      std::string_view name = kFormerMember;
      if (found) {
        if (const auto* card = std::get_if<const SignedContactCard*>(&*found)) {
          name = (*card)->card.profile.display_name;
        } else {
          name = std::get<const Member*>(*found)->profile.display_name;
        }
      }
      text_centred(font_regular(13), 13, cx, cy - 7, name, colour::kMutedText);
      if (filled_button({cx - 53, cy + 9, cx + 53, cy + 42}, 2496, "Cancel", colour::kWidget, colour::kSoftText)) {
        node.stop_watching();
      }
      return;
    }
    case StreamsPaneState::Viewer:
      show_stream_viewer(app, rect, state, server,
                         may_go_live(server.policy, node.device_public_key(), node.clock()));
      return;
    case StreamsPaneState::Empty:
      break;
  }
  const float H = rect.height();
  // The title's place in a low pane without the picture; the button below it then ends 32 points
  // under the middle.
  float title = cy - 27;
  if (H > 144) {
    // The picture grows with the pane between 52 and 129 points, and together with 91 points for
    // the texts it is centred. A height of 200 gives 92.65, which puts the title about 16 below
    // the middle; from about 243 up the picture stays at 129.
    const float d = std::clamp(0.85f * (H - 91), 52.0f, 129.0f);
    const float top = cy - (d + 91) / 2;
    // A texture of 0 is not drawn, but the title keeps the place computed with the picture.
    if (app.textures.tv != 0) {
      const float icy = top + 0.49f * d, w = 1.33f * d;
      ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(app.textures.tv),
                                           ImVec2(cx - w / 2, icy - d / 2),
                                           ImVec2(cx + w / 2, icy + d / 2));
    }
    title = top + d + 15;
  }
  text_centred(font_bold(16), 16, cx, title, "No live streams", colour::kText);
  if (may_go_live(server.policy, node.device_public_key(), node.clock())) {
    if (filled_button({cx - 62, title + 24, cx + 62, title + 59}, 1882, "Go live", colour::kChosen,
                      colour::kAccent)) {
      app.open_go_live(node);
    }
  } else {
    text_centred(font_regular(13), 13, cx, title + 32, "Streams will appear here.", colour::kMutedText);
  }
}

}  // namespace

bool has_profile_card(const Box& rect) { return rect.height() > 250; }

// With the card, the list stops 6 points above the separator, which lies 62 from the bottom.
Box channel_list_area(const Box& rect) {
  return {rect.x0 + 10, rect.y0 + 9, rect.x1 - 10, has_profile_card(rect) ? rect.y1 - 68 : rect.y1 - 6};
}

bool voice_pane_tall(const Box& rect, bool compact) { return compact || rect.height() > 228; }

// From live, it mutes and stops transmitting. From any other state it clears both muted and
// deafened, so one press on a deafened user's button makes them live again, and transmit is left
// as it was.
VoiceFlags press_mute(VoiceFlags flags) {
  const bool live = !flags.muted && !flags.deafened;
  if (live) {
    flags.muted = true;
    flags.transmit = false;
  } else {
    flags.muted = false;
  }
  flags.deafened = false;
  return flags;
}

// Leaves muted as it is, so a user who was muted before deafening is still muted after listening
// again. Transmit is cleared except when a user who is deafened but not muted starts to listen.
VoiceFlags press_deafen(VoiceFlags flags) {
  if (flags.deafened && !flags.muted) {
    flags.deafened = false;
  } else {
    flags.transmit = false;
    flags.deafened = !flags.deafened;
  }
  return flags;
}

// Outside the room the bars rest at 0.6. Inside, the level is multiplied by 8: 0.05 gives 0.4,
// 0.125 and above give the full 1, and silence gives 0.06.
float meter_scale(bool in_room, float microphone_level) {
  if (!in_room) return 0.6f;
  const float k = 8 * microphone_level;
  return k >= 0.06f ? std::min(k, 1.0f) : 0.06f;  // a level that is not a number stays at 0.06
}

// The tallest bar, base 34, goes from about 5 points at 0.06 to 37 at 1. An index out of range
// takes the nearest end of the table.
float meter_bar_height(int index, float k) {
  return kMeterBase[std::clamp(index, 0, kMeterBars - 1)] * k + 3;
}

// At most four avatars, but the number counts everyone: six presences with the user in the room
// give 4 avatars and "7 in voice". The added one assumes that presences does not include the user.
RoomSummary room_summary(std::size_t presences, bool in_room) {
  return {static_cast<int>(std::min<std::size_t>(presences, 4)),
          static_cast<int>(presences) + (in_room ? 1 : 0)};
}

// A pending watch wins over a running stream, so the pane shows "Reconnecting" even while others
// broadcast. Watches and broadcasts on another server are ignored. One presence with a stream is
// enough for the viewer, without anything being watched yet.
StreamsPaneState streams_pane_state(const Node& node, const ServerState& server) {
  const auto& pending = node.streams().pending_watch();
  if (pending && pending->server == server.id()) return StreamsPaneState::Reconnecting;
  const auto& watched = node.streams().watched();
  const auto& broadcast = node.streams().broadcast();
  if ((watched && watched->server == server.id()) ||
      (broadcast && broadcast->server == server.id())) {
    return StreamsPaneState::Viewer;
  }
  for (const auto& [key, presence] : server.presences) {
    if (presence.stream) return StreamsPaneState::Viewer;
  }
  return StreamsPaneState::Empty;
}

// One channel where the permission holds is enough, and a server without channels gives false. The
// check takes the clock, so the answer is asked for anew each frame instead of being kept.
bool may_go_live(const SignedPolicy& policy, const PublicKey& self, Clock& clock) {
  return std::any_of(policy.channels.begin(), policy.channels.end(), [&](const ChannelRecord& r) {
    return policy.policy.can(self, r.channel, GO_LIVE, clock);
  });
}

void show_rooms_pane(App& app, const Box& rect, std::uint8_t kind, ClientState& state,
                     const ServerState& server) {
  // Written as "not greater than zero" so that a size that is not a number is turned away as well.
  if (!(rect.width() > 0) || !(rect.height() > 0) || state.node == nullptr) return;
  Node& node = *state.node;
  // Kind and server both go into the id, so the scroll areas inside keep a separate position for
  // each server. The longest text, with 3 and 20 digits, needs 30 bytes.
  char salt[48];
  std::snprintf(salt, sizeof salt, "body/%u/%llu", kind,
                static_cast<unsigned long long>(server.id()));
  // An id scope and a clip rect rather than a child window: a child over the whole body would
  // take the pointer from the pane's edge handles, which reach 7 points inside it. The panels'
  // own scroll areas sit further in.
  ImGui::PushID(salt);
  // The last argument intersects the rect with the clip already in force, so the body cannot draw
  // outside its parent either.
  ImGui::PushClipRect(ImVec2(rect.x0, rect.y0), ImVec2(rect.x1, rect.y1), true);
  switch (kind) {
    case kChannelsPane:
      channels_pane(app, node, server, rect);
      break;
    case kVoicePane:
      voice_pane(app, state, server, rect);
      break;
    case kStreamsPane:
      streams_pane(app, state, server, rect);
      break;
    case kEventsPane: {
      // Worked out each frame, so the calendar moves to the new day at local midnight. If the time
      // cannot be converted, the default date is used.
      const LocalDate today =
          app.zone().local_at(node.clock().now_ms()).value_or(LocalDateTime{}).date;
      show_calendar(app, {rect.x0 + 14, rect.y0 + 9, rect.x1 - 14, rect.y1 - 9}, today,
                    app.store_reads.upcoming_events, node, server);
      break;
    }
    case kMembersPane: {
      const Box area{rect.x0 + 12, rect.y0 + 12, rect.x1 - 12, rect.y1 - 12};
      begin_scroll_area("people", area);
      show_member_list(app, node, server);
      end_scroll_area();
      break;
    }
    case kChatPane:
      show_channel_view(app, rect, node, server);
      break;
    // An unknown kind draws nothing. The cases leave by break and not by return, so that the clip
    // rect and id below are popped on each path.
    default:
      break;
  }
  ImGui::PopClipRect();
  ImGui::PopID();
}

}  // namespace qv
