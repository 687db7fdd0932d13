/*
 * Draws the strip along the top of a pane and handles the clicks on it, while a separate function
 * gives the same title as an owned string. The bar is laid out from the right: window controls
 * first when the layout is wide, then the pane's own buttons, and the title gets what is left.
 * Clicks take effect at once by writing to the shared app state (layout, maximized pane, modal,
 * view filters). Moving the pane is left to the caller, which receives the pointer movement as the
 * return value.
 */
#include "ui/shell/top_bar.h"

#include <algorithm>
#include <cstdio>

#include "imgui.h"
#include "model/permissions.h"
#include "ui/events/event_planner.h"
#include "ui/mod/app.h"
#include "ui/shell/modal_host.h"
#include "ui/style/fonts.h"
#include "ui/style/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace {

constexpr Rgba kTitleText{242, 240, 251, 255};

struct Style {
  std::uint16_t icon;
  Rgba colour;
};
// Indexed by pane number, so the entries must keep the order of the pane constants. The chat
// entry's icon is a fallback, replaced once an open channel is found.
constexpr Style kStyles[kPaneCount] = {
    {1342, {186, 169, 255, 255}}, {1443, {186, 169, 255, 255}}, {157, {98, 224, 180, 255}},
    {1512, {247, 157, 196, 255}}, {376, {255, 199, 121, 255}},  {2412, {120, 190, 253, 255}},
};

// The result points into the server's channel list, so use it before that list changes. It is null
// when the id is no longer listed, and callers must handle that.
const Channel* find_channel(const ServerState& server, std::uint64_t id) {
  for (const ChannelRecord& record : server.policy.channels) {
    if (record.channel.id == id) return &record.channel;
  }
  return nullptr;
}

bool watches_here(const Node& node, const ServerState& server) {
  (void)server;
  return node.watching();
}
bool broadcasts_here(const Node& node, const ServerState& server) {
  (void)server;
  return node.broadcasting();
}

// Only fills in a draft for the settings dialog; the server's channel list is not touched here.
// The largest position stays empty when there are no channels, which keeps that case distinct from
// a largest position of 0. Positions 0, 4 and 2 give 4.
Modal new_channel_modal(const ServerState& server, RandomSource& random) {
  std::optional<std::uint16_t> largest;
  for (const ChannelRecord& record : server.policy.channels) {
    largest = std::max(largest.value_or(0), record.channel.position);
  }
  Channel channel = Channel::make(ChannelKind::Text, "", next_channel_position(largest), random);
  return Modal{ModalKind::ChannelSettings, std::move(channel), false};
}

}  // namespace

// Falls back to the pane's fixed label when no channel is open or its id is not found. The top bar
// builds the same text without allocating, so a change to the wording must be made in both places.
std::string pane_title(std::uint8_t pane, const ServerState& server,
                       std::optional<std::uint64_t> open_channel) {
  if (pane == kChatPane) {
    const Channel* channel = open_channel ? find_channel(server, *open_channel) : nullptr;
    return channel != nullptr ? channel->name : std::string(kPanes[pane].label);
  }
  if (pane == kMembersPane) {
    return "Members \u00B7 " + std::to_string(server.policy.policy.members.size());
  }
  return std::string(kPanes[pane].label);
}

TitleDrag pane_top_bar(App& app, std::uint8_t pane, const Box& rect, ClientState& state,
                       const ServerState& server) {
  Node& node = *state.node;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float x0 = rect.x0, y0 = rect.y0, x1 = rect.x1;
  const float cy = y0 + 26;
  draw.AddLine(ImVec2(x0 + 1, y0 + 51), ImVec2(x1 - 1, y0 + 51), IM_COL32(47, 48, 64, 255), 1);
  const bool wide = !app.compact;
  const PublicKey& self = node.device_public_key();
  // The x position for the next control. Each control that is drawn moves it left, and one that is
  // left out takes no room. In a wide pane with x1 = 500 it goes 479, 450, 418, so the pane's own
  // buttons start at 418.
  float slot = x1 - 21;
  // Every pane uses the same widget labels, such as "title", so the pane number keeps their ImGui
  // ids apart. It must be matched by the PopID at the end, so an early return in between would
  // unbalance the id stack.
  ImGui::PushID(pane);

  if (wide) {
    if (icon_button(slot, cy, 27, 2496, "Hide window", colour::kFaintText)) {
      hide_pane(app.layout, app.maximized_pane, pane);
    }
    slot -= 29;
    const bool maximized = app.maximized_pane == pane;
    if (icon_button(slot, cy, 27, maximized ? 1496 : 1434, maximized ? "Restore" : "Maximize",
                    colour::kFaintText)) {
      app.maximized_pane = maximized ? kNoPane : pane;
    }
    slot -= 32;
  }

  // The open channel counts only if it belongs to the server being drawn; otherwise the bar
  // behaves as if none were open.
  const std::optional<std::uint64_t> open_channel =
      app.view.open_channel && app.view.open_channel->first == server.id()
          ? std::optional<std::uint64_t>(app.view.open_channel->second)
          : std::nullopt;
  Style style = kStyles[pane];
  switch (pane) {
    case kChannelsPane:
      // A wide pane narrower than 240 drops the button to leave room for the title; the compact
      // layout shows it at any width.
      if ((rect.width() >= 240 || !wide) &&
          server.policy.policy.has_server_permission(self, MANAGE_CHANNELS)) {
        if (icon_button(slot, cy, 30, 1734, "Add channel", colour::kMutedText)) {
          app.modal = new_channel_modal(server, node.random());
        }
        slot -= 31;
      }
      break;
    case kChatPane: {
      if (const Channel* channel = open_channel ? find_channel(server, *open_channel) : nullptr) {
        style.icon = channel->hidden ? 1376 : 1144;
      }
      // Search is on while the optional holds a value, even an empty string. Closing it discards
      // the typed text, and opening it starts empty and asks for the keyboard focus.
      const bool searching = app.view.search_text.has_value();
      if (icon_button(slot, cy, 30, 1888, "Search messages   Ctrl+F", searching ? colour::kAccent : colour::kMutedText)) {
        if (searching) {
          app.view.search_text.reset();
        } else {
          app.view.search_text.emplace();
          app.view.search_focus_request = true;
        }
      }
      slot -= 33;
      if (icon_button(slot, cy, 30, 1714, "Pinned messages",
                      app.view.pinned_only ? colour::kAccent : colour::kMutedText)) {
        app.view.pinned_only = !app.view.pinned_only;
      }
      slot -= 34;
      if (rect.width() > 368) {
        if (icon_button(slot, cy, 30, 2412, "Members", colour::kMutedText)) app.focus_pane(kMembersPane);
        slot -= 33;
      }
      break;
    }
    case kVoicePane:
      if (icon_button(slot, cy, 30, 1979, "Voice settings", colour::kMutedText)) {
        app.modal = voice_settings_dialog(state);
      }
      slot -= 31;
      break;
    case kStreamsPane: {
      // Permission in a single channel is enough to offer the button.
      const bool may_go_live = std::any_of(
          server.policy.channels.begin(), server.policy.channels.end(),
          [&](const ChannelRecord& r) {
            return server.policy.policy.can(self, r.channel, GO_LIVE, node.clock());
          });
      if (watches_here(node, server) && !node.broadcasting() && may_go_live) {
        if (icon_button(slot, cy, 30, 1882, "Go live", colour::kAccent)) app.open_go_live(node);
        slot -= 33;
      }
      if (!wide && (broadcasts_here(node, server) || watches_here(node, server))) {
        if (icon_button(slot, cy, 36, 1434, "Full screen", colour::kAccent)) app.full_screen = true;
        slot -= 39;
      }
      if (broadcasts_here(node, server)) {
        // The badge is 44 wide but not centred on the slot: at slot 418 it runs from 391 to 435,
        // which is why the text is centred on slot - 5, here 413.
        const Box badge{slot - 27, cy - 10, slot - 27 + 44, cy + 10};
        fill_rounded_rect(draw, badge, 6, straight_from_premultiplied(premultiplied({255, 122, 141, 255}, 28)));
        ImFont* font = font_bold(11);
        const ImVec2 size = font->CalcTextSizeA(11, 1e9f, 0, "LIVE");
        draw.AddText(font, 11, ImVec2(slot - 5 - size.x / 2, cy - size.y / 2),
                     IM_COL32(255, 122, 141, 255), "LIVE");
        slot -= 44;
      }
      break;
    }
    case kEventsPane: {
      const Channel* channel = open_channel ? find_channel(server, *open_channel) : nullptr;
      bool may_plan = false;
      // An open channel decides alone: if planning is denied there, the button stays away even
      // when other channels would allow it. Only without one is any permitted text channel enough.
      if (channel != nullptr) {
        may_plan = server.policy.policy.can(self, *channel, PLAN_EVENTS, node.clock());
      } else {
        for (const ChannelRecord& r : server.policy.channels) {
          may_plan = may_plan || (r.channel.kind == ChannelKind::Text &&
                                  server.policy.policy.can(self, r.channel, PLAN_EVENTS, node.clock()));
        }
      }
      if (may_plan) {
        if (icon_button(slot, cy, 30, 1734, "New event", colour::kMutedText)) {
          open_event_planner(app, node, std::nullopt);
        }
        slot -= 31;
      }
      break;
    }
    default:
      break;
  }

  paint_icon(x0 + 27, cy, style.icon, 19, style.colour);
  // Formed on the stack: an idle frame allocates nothing.
  char members[48];
  // A view into the label, the channel's name or the buffer above, so the buffer has to be
  // declared outside the branch that fills it.
  std::string_view title = kPanes[pane].label;
  if (pane == kChatPane) {
    if (const Channel* channel = open_channel ? find_channel(server, *open_channel) : nullptr) {
      title = channel->name;
    }
  } else if (pane == kMembersPane) {
    // The longest result fits: 11 bytes of UTF-8 prefix, at most 20 digits for a 64-bit count and
    // the terminator make 32 of 48. A negative return, meaning an error, becomes an empty title.
    const int n = std::snprintf(members, sizeof members, "Members \u00B7 %zu",
                                server.policy.policy.members.size());
    title = std::string_view(members, static_cast<std::size_t>(std::max(n, 0)));
  }
  paint_clipped_text(draw, {x0 + 47, y0, x0 + 47 + std::max(slot - x0 - 42, 0.0f), y0 + 52}, title,
                     font_bold(16), 16, kTitleText);

  TitleDrag drag;
  if (wide) {
    // The drag area ends just before the last slot so that it doesn't cover the buttons. It is
    // skipped at zero width because ImGui asserts on an invisible button without a size.
    const float width = std::max(slot - 1 - (x0 + 8), 0.0f);
    if (width > 0) {
      ImGui::SetCursorScreenPos(ImVec2(x0 + 8, y0 + 5));
      ImGui::InvisibleButton("title", ImVec2(width, 42));
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        app.maximized_pane = app.maximized_pane == pane ? kNoPane : pane;
      }
      // The threshold of 0 makes the pane follow the pointer from the first movement instead of
      // after ImGui's default distance. The delta covers this frame only, so the caller has to
      // apply it every frame.
      if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0)) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
        const ImVec2 delta = ImGui::GetIO().MouseDelta;
        if (delta.x != 0 || delta.y != 0) drag = {true, delta.x, delta.y};
      }
    }
  }
  ImGui::PopID();
  return drag;
}

}  // namespace qv
