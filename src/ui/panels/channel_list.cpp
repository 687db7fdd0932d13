/*
 * Draws one section of text channels and one of voice channels from the server's signed policy,
 * then the shortcuts when there is room left. For each channel, channel_row gathers the state of
 * the App, the node and the presences into a ChannelRowInput, lets channel_row_look decide on
 * mark, weight and name width, and then paints and reacts to the pointer. Clicks write to the
 * App's layout or modal, or go to join_voice; the policy is only read. The functions after the
 * unnamed namespace, apart from show_channel_list, use no toolkit calls, so they give their
 * answers outside a frame too.
 */
#include "ui/panels/channel_list.h"

#include <algorithm>
#include <cstdio>

#include "crypto/random.h"
#include "imgui.h"
#include "model/permissions.h"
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

// Premultiplied, so it goes through straight_from_premultiplied before it is used as a fill.
constexpr Rgba kJoinedVoice{9, 20, 16, 23};

constexpr std::uint16_t kIconLock = 1376, kIconVoice = 2443, kIconText = 1144;

// The counts are keyed by channel alone and belong to the server named in store_reads.server. When
// that is not the open server they are ignored, so the rows show 0 until the reads match again.
std::uint64_t unread_of(const App& app, std::uint64_t channel) {
  const auto found = app.store_reads.unread.find(channel);
  return found != app.store_reads.unread.end() && app.store_reads.server == app.open_server
             ? found->second
             : 0;
}

// Walks the presences once for each channel row in each frame; any single stream in the channel is
// enough.
bool live_in(const ServerState& server, std::uint64_t channel) {
  for (const auto& [key, presence] : server.presences) {
    if (presence.stream && presence.stream->channel == channel) return true;
  }
  return false;
}

// Draws a 26 point row under the voice channel for each presence seated in it, in the order of the
// presences map.
void member_rows(App& app, const ServerState& server, std::uint64_t channel) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  for (const auto& [key, presence] : server.presences) {
    if (presence.voice_channel != channel) continue;
    const Box row = full_width_row(26);
    const float cy = (row.y0 + row.y1) / 2;
    // Stays null when find_member does not know the key. The row then still takes its height and
    // can still show the muted icon, but has no avatar or name.
    const Profile* profile = nullptr;
    if (const auto found = server.find_member(key)) {
      if (const auto* card = std::get_if<const SignedContactCard*>(&*found)) {
        profile = &(*card)->card.profile;
      } else {
        profile = &std::get<const Member*>(*found)->profile;
      }
    }
    if (profile != nullptr) {
      avatar(app.textures.avatars, profile->avatar_index, row.x0 + 40, cy, 21, std::nullopt);
      // The name starts 59 points in and leaves 19 at the right for the muted icon: a row 240 wide
      // gives it 162. Rows narrower than 78 get a width of 0 rather than a reversed box.
      paint_clipped_text(draw, {row.x0 + 59, row.y0, row.x0 + 59 + std::max(row.width() - 78, 0.0f), row.y1},
                         profile->display_name, font_regular(13), 13, colour::kSoftText);
    }
    if (presence.muted) paint_icon(row.x1 - 15, cy, 1485, 13, colour::kDanger);
  }
}

void channel_row(App& app, Node& node, const ServerState& server, const Channel& channel,
                 bool may_manage) {
  // The channel's address tells the rows apart, as each uses the same "row" id for its hit area;
  // two channels with equal names do not clash.
  ImGui::PushID(&channel);
  // The same choice that channel_row_look makes for look.height. It is repeated because the row
  // must be laid out before its width can be passed there, so the two must change together.
  const float height = app.compact ? 45 : 36;
  const Box row = full_width_row(height);
  const float cy = (row.y0 + row.y1) / 2;
  const bool voice = channel.kind == ChannelKind::Voice;
  const auto& seat = node.voice();
  // A voice row is selected by the seat the node holds, with server and channel both matching, and
  // not by the room being viewed in the voice pane. A text row is selected by the open channel.
  const bool selected = voice ? seat && seat->server == server.id() && seat->channel == channel.id
                              : app.layout.text_channel == channel.id;
  // Tested on the whole row before any item exists, because the look depends on it and the hit
  // area's width depends on the look. It stays true over the edit button, so the button does not
  // vanish as the pointer reaches it.
  const bool hovered = ImGui::IsMouseHoveringRect(ImVec2(row.x0, row.y0), ImVec2(row.x1, row.y1)) &&
                       ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
  ChannelRowInput input;
  input.selected = selected;
  input.unread = unread_of(app, channel.id);
  input.live = live_in(server, channel.id);
  input.may_manage = may_manage;
  input.hovered = hovered;
  input.compact = app.compact;
  const ChannelRowLook look = channel_row_look(input, row.width());
  const bool edit = look.mark == RowMark::EditButton;

  // With an edit button the hit area ends 32 points early, so that a click on the button does not
  // also open the channel.
  const Hit h = hit_area("row", {row.x0, row.y0, edit ? row.x1 - 32 : row.x1, row.y1});
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (selected) {
    fill_rounded_rect(draw, row, 9, voice ? straight_from_premultiplied(kJoinedVoice) : colour::kChosen);
  } else if (hovered) {
    fill_rounded_rect(draw, row, 9, colour::kWidget);
  }
  const Rgba glyph_colour = selected ? (voice ? colour::kSuccess : colour::kAccent) : colour::kMutedText;
  paint_icon(row.x0 + 19, cy, channel_glyph(channel), 17, glyph_colour);
  const Rgba name_colour = selected ? glyph_colour : input.unread > 0 ? colour::kText : colour::kSoftText;
  paint_clipped_text(draw, {row.x0 + 38, row.y0, row.x0 + 38 + look.name_width, row.y1},
                     channel.name, look.bold ? font_bold(15) : font_medium(15), 15, name_colour);
  switch (look.mark) {
    case RowMark::EditButton:
      if (icon_button(row.x1 - 16, cy, 27, 1910, "Edit channel", colour::kMutedText)) {
        app.modal = Modal{ModalKind::ChannelSettings, channel, false};
      }
      break;
    case RowMark::UnreadDot:
      draw.AddCircleFilled(ImVec2(row.x1 - 15, cy), 4, packed_rgba(colour::kAccent));
      break;
    case RowMark::LiveGlyph:
      paint_icon(row.x1 - 15, cy, 1766, 16, colour::kDanger);
      break;
    case RowMark::None:
      break;
  }
  // Uses the hit area's hover, not the whole row's, so the topic does not show over the edit
  // button.
  if (h.hovered && !channel.topic.empty()) hover_text(channel.topic);

  if (h.clicked) {
    // A single click on a voice channel only changes the room being viewed; joining takes the
    // double click below.
    if (voice) {
      app.layout.voice_channel = channel.id;
      app.focus_pane(kVoicePane);
    } else {
      app.view.reset_transient();
      app.layout.text_channel = channel.id;
      // The frame's refresh settles the channel being left and enters this one.
      app.focus_pane(kChatPane);
    }
  }
  // The voice pane's "Leave" button calls join_voice too, so the joined room is excluded here: a
  // double click on it must not act as leaving.
  if (h.double_clicked && voice && !selected) app.join_voice(node, channel.id);
  ImGui::PopID();
}

}  // namespace

// Positions 1, 4 and 2 give 5, so gaps are not filled. At 65535 the same value is returned again,
// since adding one and narrowing to 16 bits would give 0.
std::uint16_t new_channel_position(const SignedPolicy& policy) {
  if (policy.channels.empty()) return 1;
  std::uint16_t largest = 0;
  for (const ChannelRecord& record : policy.channels) {
    largest = std::max(largest, record.channel.position);
  }
  return largest == 65535 ? largest : static_cast<std::uint16_t>(largest + 1);
}

// Only builds the value; the policy is not changed by it.
Channel new_channel_value(const SignedPolicy& policy, ChannelKind kind, RandomSource& random) {
  Channel channel;
  channel.id = random_id(random);
  channel.kind = kind;
  channel.position = new_channel_position(policy);
  return channel;
}

// One mark fits, chosen in the order edit button, unread dot, live glyph. A selected channel with
// unread posts is bold but has no dot, so its live glyph can show. In compact mode a manager's
// rows hold the edit button at all times, which hides the other two marks.
ChannelRowLook channel_row_look(const ChannelRowInput& input, float row_width) {
  ChannelRowLook look;
  look.height = input.compact ? 45 : 36;
  look.bold = input.selected || input.unread > 0;
  const bool edit = input.may_manage && (input.hovered || input.compact);
  if (edit) {
    look.mark = RowMark::EditButton;
  } else if (!input.selected && input.unread > 0) {
    look.mark = RowMark::UnreadDot;
  } else if (input.live) {
    look.mark = RowMark::LiveGlyph;
  }
  // 38 points before the name and 23 after it are kept even without a mark; the edit button takes
  // 32 more. A row 240 wide leaves 179, or 147 with the button.
  look.name_width = std::max(row_width - 61 - (edit ? 32.0f : 0.0f), 0.0f);
  return look;
}

// The rule and the two rows at the foot are 9 + 34 + 34 = 77 points high; three gaps of the 3
// point spacing bring that to 86.
bool shows_shortcuts(float pane_width, float room_below) {
  return pane_width >= 225 && room_below >= 86;
}

// Hidden is tested first, so a hidden voice channel and a hidden text channel look alike.
std::uint16_t channel_glyph(const Channel& channel) {
  if (channel.hidden) return kIconLock;
  return channel.kind == ChannelKind::Voice ? kIconVoice : kIconText;
}

void show_channel_list(App& app, Node& node, const ServerState& server, const Box& pane,
                       const Box& area) {
  // Tightens the vertical gap to 3 for the whole list and its foot; the matching pop is the last
  // statement, so an early return in between would unbalance the style stack.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 3));
  const bool may_manage =
      server.policy.policy.has_server_permission(node.device_public_key(), MANAGE_CHANNELS);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  struct Section {
    ChannelKind kind;
    const char* title;
  };
  constexpr Section kSections[2] = {{ChannelKind::Text, "TEXT CHANNELS"},
                                    {ChannelKind::Voice, "VOICE CHANNELS"}};
  for (const Section& section : kSections) {
    // Keeps the ids of the two sections apart, since both headers hold the same "Create channel"
    // button.
    ImGui::PushID(section.title);
    const Box header = full_width_row(31);
    const float hy = (header.y0 + header.y1) / 2;
    text_left(font_bold(11.5f), 11.5f, header.x0 + 9, hy, section.title, colour::kMutedText);
    if (may_manage && icon_button(header.x1 - 14, hy, 26, 1734, "Create channel", colour::kFaintText)) {
      app.modal = Modal{ModalKind::ChannelSettings,
                        new_channel_value(server.policy, section.kind, node.random()), false};
    }
    bool any = false;
    // The whole channel list is walked once per section and filtered by kind. Rows keep the
    // policy's order; position is not used for sorting here.
    for (const ChannelRecord& record : server.policy.channels) {
      if (record.channel.kind != section.kind) continue;
      any = true;
      channel_row(app, node, server, record.channel, may_manage);
      if (section.kind == ChannelKind::Voice) member_rows(app, server, record.channel.id);
    }
    if (!any) {
      const Box row = full_width_row(30);
      text_left(font_regular(14), 14, row.x0 + 10, (row.y0 + row.y1) / 2, "No channels yet", colour::kFaintText);
    }
    ImGui::Dummy(ImVec2(1, 10));
    ImGui::PopID();
  }

  // Measured after the rows are placed, so it shrinks as the list grows and goes negative when the
  // list runs past the area, which hides the shortcuts.
  const float room_below = area.y1 - ImGui::GetCursorScreenPos().y;
  if (shows_shortcuts(pane.width(), room_below)) {
    const Box rule = full_width_row(9);
    const float ry = (rule.y0 + rule.y1) / 2;
    draw.AddLine(ImVec2(rule.x0 + 6, ry), ImVec2(rule.x1 - 6, ry), packed_rgba(colour::kLine), 1);
    struct Shortcut {
      std::uint8_t pane;
      const char* label;
      std::uint16_t icon;
    };
    constexpr Shortcut kShortcuts[2] = {{kEventsPane, "Events", 376}, {kMembersPane, "Members", 2412}};
    for (const Shortcut& shortcut : kShortcuts) {
      const Box row = full_width_row(34);
      const float cy = (row.y0 + row.y1) / 2;
      // Both shortcuts use the id "shortcut", so the label separates them.
      ImGui::PushID(shortcut.label);
      const Hit h = hit_area("shortcut", row);
      ImGui::PopID();
      if (h.hovered) fill_rounded_rect(draw, row, 8, colour::kWidget);
      paint_icon(row.x0 + 19, cy, shortcut.icon, 16, colour::kMutedText);
      text_left(font_medium(14), 14, row.x0 + 38, cy, shortcut.label, colour::kSoftText);
      if (shortcut.pane == kMembersPane) {
        // Holds the 20 digits of the largest 64-bit count and the terminator.
        char count[24];
        std::snprintf(count, sizeof count, "%zu", server.policy.policy.members.size());
        text_right(font_medium(13), 13, row.x1 - 12, cy, count, colour::kMutedText);
      }
      if (h.clicked) app.focus_pane(shortcut.pane);
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace qv
