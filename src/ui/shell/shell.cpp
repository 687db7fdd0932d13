/*
 * Draws the whole main window for one frame and applies its clicks to the App and the node. The
 * activity strip comes first because its height decides the area left for the full screen, compact
 * or wide layout. In the wide layout every shown pane is a toolkit window of its own above the
 * shell's window, which gives panes their stacking order. The compact layout shows one pane as a
 * page and slides between two after a swipe. Both draw panes through pane_top_bar and
 * show_rooms_pane, and geometry comes from pane_geometry. Since nothing is retained here, whatever
 * must last until the next frame is written to the App.
 */
#include "ui/shell/shell.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "model/permissions.h"
#include "model/video_quality.h"
#include "ui/dialogs/actions/action_dialogs.h"
#include "ui/mod/app.h"
#include "ui/panels/rooms_pane.h"
#include "ui/shell/pane_geometry.h"
#include "ui/shell/servers_rail.h"
#include "ui/shell/top_bar.h"
#include "ui/shell/video_tile.h"
#include "ui/style/fonts.h"
#include "ui/style/theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace {

constexpr Rgba kText{242, 240, 251, 255};
constexpr Rgba kBroadcast{247, 157, 196, 255};

// Shared by the shell's window and the pane layers, which paint their own cards and get their
// position and size set on every frame. The toolkit must therefore neither move them nor remember
// where they were.
constexpr ImGuiWindowFlags kLayerFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
    ImGuiWindowFlags_NoFocusOnAppearing;

// Handles reach 10 points past a pane's card, so its layer is that much larger.
constexpr float kLayerMargin = 10;

ImVec2 v(float x, float y) { return ImVec2(x, y); }

// The huge limit keeps the text on one line, so the result is its full width.
float text_width(ImFont* font, float size, std::string_view text) {
  return font->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size()).x;
}

// Takes the vertical centre, while the toolkit wants the top of the text, hence half the size is
// subtracted.
void paint_text(ImDrawList& draw, ImFont* font, float size, float x, float cy,
                std::string_view text, Rgba colour) {
  draw.AddText(font, size, v(x, cy - size / 2), packed_rgba(colour), text.data(),
               text.data() + text.size());
}

void hover_text(std::string_view text) {
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

// An invisible button over a box in the current window: clicked.
bool hit(const char* id, const Box& box, bool* hovered = nullptr) {
  // Moves the window's cursor and leaves it after the button, so callers place what follows by
  // absolute position. The toolkit rejects a button of zero size, which is why each side is at
  // least 1. The hovered flag is optional.
  ImGui::SetCursorScreenPos(v(box.x0, box.y0));
  const bool clicked =
      ImGui::InvisibleButton(id, v(std::max(box.width(), 1.0f), std::max(box.height(), 1.0f)));
  if (hovered) *hovered = ImGui::IsItemHovered();
  return clicked;
}

Rgba status_colour(const Node& node) { return node.away() ? colour::kWarning : colour::kSuccess; }

bool in_voice(const Node& node) { return node.voice().has_value(); }

// --- The activity strip -------------------------------------------------------------------

struct Tile {
  // The server is the one a click on the tile opens.
  ActivityKind kind;
  std::uint64_t server;
};

// Keeps the Watching tile away while the stream itself can be seen. In the wide layout this
// follows the same rule as pane_open: shown, and not hidden behind another maximized pane.
bool streams_visible(const App& app) {
  return app.compact ? app.compact_pane == kStreamsPane
                     : app.layout.shown[kStreamsPane] &&
                           (app.maximized_pane == kNoPane || app.maximized_pane == kStreamsPane);
}

// Returns the y at which the layouts start: the strip's bottom, or the top of the rect when there
// is nothing to show and no strip is drawn.
float activity_strip(App& app, Node& node, const Box& rect) {
  // At most one tile of each kind, so three places are enough. They are gathered before the loop,
  // so a click that leaves the voice room halfway through does not disturb the tiles still to be
  // drawn.
  Tile tiles[3];
  int count = 0;
  // The stream code gives broadcasts and watched streams their own servers; until then they
  // belong to the open server.
  if (node.broadcasting()) tiles[count++] = {ActivityKind::Live, app.open_server};
  if (node.voice()) tiles[count++] = {ActivityKind::Voice, node.voice()->server};
  if (node.watching() && !streams_visible(app)) {
    tiles[count++] = {ActivityKind::Watching, app.open_server};
  }
  if (count == 0) return rect.y0;
  const float height = app.compact ? kStripHeightCompact : kStripHeightWide;
  const Box strip{rect.x0, rect.y0, rect.x1, rect.y0 + height};
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  fill_rounded_rect(draw, strip, 0, colour::kPanel);
  // The Voice tile reads Muted for a deafened user too, whereas the button further down looks at
  // the mute flag alone.
  const bool muted = node.muted() || node.deafened();
  for (int i = 0; i < count; ++i) {
    const ActivityTileBox box =
        activity_tile(strip.x0, strip.x1, strip.y0, strip.y1, i, count, tiles[i].kind);
    const Box& t = box.tile;
    const float cy = (t.y0 + t.y1) / 2;
    // These are the values of the Live tile, and the two other kinds replace them.
    Rgba colour = colour::kDanger;
    std::uint16_t icon = 1766;
    std::string_view word = "Live";
    if (tiles[i].kind == ActivityKind::Voice) {
      colour = colour::kSuccess;
      icon = muted ? 1485 : 157;
      word = muted ? "Muted" : "Voice";
    } else if (tiles[i].kind == ActivityKind::Watching) {
      colour = colour::kAccent;
      icon = 1512;
      word = "Watching";
    }
    ImGui::PushID(i);
    fill_rounded_rect(draw, t, 9, straight_from_premultiplied(premultiplied(colour, 21)));
    paint_icon(t.x0 + 17, cy, icon, 16, colour);
    if (box.label) {
      std::string label(word);
      if (box.server_in_label) {
        // The server may no longer be among the node's servers, in which case its name is left
        // out.
        const auto found = node.servers().find(tiles[i].server);
        label += "  \u00B7  ";
        if (found != node.servers().end()) label += found->second.policy.policy.name;
      }
      paint_clipped_text(draw, {t.x0 + 31, t.y0, t.x0 + 31 + box.body_width - 32, t.y1}, label,
                         font_bold(13), 13, colour);
    }
    // A click only leaves a request in the App. The layouts drawn after the strip still use the
    // server passed in for this frame, so switching here would mix two servers in one picture.
    if (hit("body", {t.x0, t.y0, t.x0 + box.body_width, t.y1})) {
      app.pending_select_server = tiles[i].server;
      app.pending_select_pane = tiles[i].kind == ActivityKind::Voice ? kVoicePane : kStreamsPane;
    }
    if (box.mute_button) {
      const bool was_muted = node.muted();
      if (icon_button(t.x1 - 51, cy, 31, was_muted ? 1485 : 1482, was_muted ? "Unmute" : "Mute",
                      was_muted ? colour::kDanger : colour::kSuccess)) {
        // Muting also drops push to talk, while unmuting leaves that setting alone. The false
        // passed next clears deafening in both directions.
        if (!was_muted) app.push_to_talk = false;
        node.set_mute_deafen(!was_muted, false);
        node.announce_presence();
      }
    }
    if (tiles[i].kind == ActivityKind::Voice &&
        icon_button(t.x1 - 17, cy, 31, 1698, "Leave voice", colour::kDanger)) {
      app.push_to_talk = false;
      (void)node.join_voice(std::nullopt);  // leaving cannot fail in a way the user can mend
    }
    ImGui::PopID();
  }
  return strip.y1;
}

// --- Wide layout ---------------------------------------------------------------------------

void draw_rail(App& app, ClientState& state, const Box& area) {
  Node& node = *state.node;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float left = area.x0, top = area.y0, bottom = area.y1;
  fill_rounded_rect(draw, {left, top, left + kRailWidth, bottom}, 0, colour::kPanel);
  // The toolkit puts 1-point lines on pixel centres itself.
  draw.AddLine(v(left + kRailWidth - 1, top), v(left + kRailWidth - 1, bottom), packed_rgba(colour::kLine),
               1);
  // Without a loaded logo nothing is painted, but the hit area below still opens the server list.
  if (app.textures.logo != 0) {
    draw.AddImageRounded(reinterpret_cast<ImTextureID>(app.textures.logo), v(left + 17.5f, top + 13.5f),
                         v(left + 58.5f, top + 54.5f), v(0, 0), v(1, 1), IM_COL32_WHITE, 10);
  }
  bool logo_hovered = false;
  if (hit("logo", {left + 14, top + 10, left + 62, top + 58}, &logo_hovered)) {
    app.modal = plain_modal(ModalKind::YourServers);
  }
  if (logo_hovered) hover_text("Quorveline \u00B7 Your servers");
  draw.AddLine(v(left + 20, top + 68), v(left + 56, top + 68), packed_rgba(colour::kLineStrong), 1);

  ImGui::SetCursorScreenPos(v(left, top + 78));
  // The last 123 points are kept for the settings button and the avatar. In a very low window the
  // height is held at 1, because the toolkit reads zero or less as a size to work out from the
  // space left.
  ImGui::BeginChild("servers", v(75, std::max(bottom - 123 - (top + 78), 1.0f)), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  const RailChoice choice =
      servers_rail(node.servers(), app.open_server, app.store_reads.unread_servers,
                   node.device_public_key(), app.textures.greeting);
  ImGui::EndChild();
  // Applied after the list's child area is closed, when the loop over the servers has ended.
  if (choice.server) app.select_server(*choice.server, node);
  if (choice.add_server) app.modal = add_server_dialog();

  if (icon_button(left + 38, bottom - 97, 37, 1909, "Settings", colour::kMutedText)) {
    app.modal = profile_dialog_from_node(node);
  }
  avatar(app.textures.avatars, node.profile().avatar_index, left + 38, bottom - 43, 42,
         status_colour(node));
  bool avatar_hovered = false;
  if (hit("me", {left + 17, bottom - 64, left + 59, bottom - 22}, &avatar_hovered)) {
    app.modal = profile_dialog_from_node(node);
  }
  if (avatar_hovered) hover_text(node.profile().display_name + " \u00B7 Edit profile");
}

void pane_switcher_click(App& app, std::uint8_t pane) {
  if (app.compact) {
    app.focus_pane(pane);
    return;
  }
  toggle_pane(app.layout, app.maximized_pane, app.focus_request_pane, pane);
}

void draw_header(App& app, ClientState& state, const ServerState& server, const Box& area) {
  Node& node = *state.node;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float left = area.x0, right = area.x1, cy = area.y0 + 35;
  ImFont* title_font = font_bold(22);
  const float title_x = left + kRailWidth + 19;
  paint_text(draw, title_font, 22, title_x, cy, "Quorveline", kText);
  const float divider = title_x + text_width(title_font, 22, "Quorveline") + 19;
  draw.AddLine(v(divider, cy - 11), v(divider, cy + 11), packed_rgba(colour::kLineStrong), 1);

  // Pane switcher.
  const float span = right - left - kRailWidth;
  // The switcher is centred a little right of the middle of the space beside the rail. In an area
  // 1200 wide the span is 1124, so the centre lies near 689, the tabs take 42 and the bar is 262
  // wide.
  const float centre = left + kRailWidth + 0.545f * span;
  const float tab = span < 1050 ? 38 : 42;
  const float sw = 6 * tab + 10;
  const Box switcher{centre - sw / 2, cy - 21.5f, centre + sw / 2, cy + 21.5f};
  fill_rounded_rect(draw, switcher, 13, colour::kPanel);
  outline_rounded_rect(draw, switcher, 13, colour::kLine);
  for (std::uint8_t i = 0; i < kPaneCount; ++i) {
    // Tabs start 5 points inside the bar and give up 2 points of their step as a gap.
    const Box t{switcher.x0 + 5 + i * tab, cy - 16.5f, switcher.x0 + 5 + i * tab + tab - 2,
                cy + 16.5f};
    // The tabs share one button name, so the pushed number is what tells them apart.
    ImGui::PushID(100 + i);
    bool hovered = false;
    const bool clicked = hit("tab", t, &hovered);
    ImGui::PopID();
    const bool open = pane_open(app.layout, app.maximized_pane, i);
    if (hovered) fill_rounded_rect(draw, t, 9, {49, 50, 69, 255});
    Rgba colour = open ? kText : colour::kFaintText;
    // Being in voice or broadcasting recolours its tab whether the pane is open or not. The
    // underline drawn below still shows which panes are open.
    if (i == kVoicePane && in_voice(node)) colour = colour::kSuccess;
    if (i == kStreamsPane && node.broadcasting()) colour = kBroadcast;
    paint_icon((t.x0 + t.x1) / 2, cy, kPanes[i].icon, 18, colour);
    if (open) {
      const float bx = (t.x0 + t.x1) / 2;
      fill_rounded_rect(draw, {bx - 5, t.y1 - 2, bx + 5, t.y1}, 1, colour::kAccentFill);
    }
    if (hovered) {
      hover_text(std::string(open ? "Hide" : "Show") + " " + std::string(kPanes[i].label) +
                 "   Ctrl+" + std::to_string(i + 1));
    }
    if (clicked) pane_switcher_click(app, i);
  }

  // Server chip.
  const float chip_left = divider + 12;
  // The chip is at most 231 wide and ends 26 points before the switcher. When the switcher leaves
  // it no room, it is neither drawn nor clickable.
  const float chip_right = std::min(switcher.x0 - 26, chip_left + 231);
  if (chip_right > chip_left) {
    const Box chip{chip_left, cy - 19, chip_right, cy + 19};
    bool hovered = false;
    const bool clicked = hit("chip", chip, &hovered);
    if (hovered) {
      fill_rounded_rect(draw, chip, 9, {39, 40, 56, 255});
      hover_text("Server settings");
    }
    ImFont* font = font_bold(16);
    const std::string& name = server.policy.policy.name;
    paint_clipped_text(draw, {chip.x0 + 9, chip.y0, chip.x0 + 9 + std::max(chip.width() - 36, 0.0f), chip.y1},
                       name, font, 16, {202, 203, 222, 255});
    // The arrow follows the name, 16 points past its end, as the text starts 9 in. For a long,
    // clipped name it stops 14 points before the chip's right edge.
    paint_icon(std::min(chip.x1 - 14, chip.x0 + text_width(font, 16, name) + 25), cy, 475, 16, colour::kMutedText);
    if (clicked) app.modal = server_settings_dialog(server);
  }

  // Right end.
  const Box button{right - 129, cy - 18, right - 19, cy + 18};
  // One place holds either button: Invite for a user whose permissions allow it, otherwise a way
  // to the members pane.
  if (server.policy.policy.has_server_permission(node.device_public_key(), INVITE_MEMBERS)) {
    if (filled_button(button, 2385, "Invite", colour::kAccentFill, {26, 20, 49, 255})) {
      app.open_invite_friends(node);
    }
  } else if (filled_button(button, 2412, "Members", {39, 40, 56, 255}, kText)) {
    app.focus_pane(kMembersPane);
  }
  if (icon_button(right - 158, cy, 36, 1641, "Reset layout   Ctrl+0", colour::kMutedText)) {
    restore_default_layout(app.layout, app.maximized_pane);
    app.notify("Layout restored");
  }
}

// Runs the eight edge handles of a pane: the new rect when one was dragged.
std::optional<Box> pane_drag_edges(std::uint8_t pane, const Box& rect, const Box& area) {
  // The loop goes on after a handle has moved, so the remaining handles are still submitted to the
  // toolkit in that frame.
  std::optional<Box> changed;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < kEdgeHandles.size(); ++i) {
    const EdgeHandle handle = kEdgeHandles[i];
    const Box box = edge_handle_box(rect, handle);
    // Panes of 22 points or less on a side have no room for the handles along it.
    if (box.width() <= 0 || box.height() <= 0) continue;
    ImGui::PushID(static_cast<int>(200 + i));
    // The number is pushed only while the id is made, which gives the eight handles distinct ids
    // from one name.
    const ImGuiID id = ImGui::GetID("edge");
    ImGui::PopID();
    const ImRect bb(box.x0, box.y0, box.x1, box.y1);
    // False when the handle lies outside the visible part of the layer, where it can be neither
    // hovered nor drawn.
    if (!ImGui::ItemAdd(bb, id)) continue;
    bool hovered = false, held = false;
    // Held stays true until the mouse button is released, even with the pointer off the thin
    // handle, so a fast drag does not lose its edge.
    ImGui::ButtonBehavior(bb, id, &hovered, &held);
    if (hovered || held) {
      // Fits the top left and bottom right corners, whose two directions are equal. The branches
      // below pick the cursor for the edges and for the other two corners.
      ImGuiMouseCursor cursor = ImGuiMouseCursor_ResizeNWSE;
      if (handle.dy == 0) cursor = ImGuiMouseCursor_ResizeEW;
      else if (handle.dx == 0) cursor = ImGuiMouseCursor_ResizeNS;
      else if (handle.dx != handle.dy) cursor = ImGuiMouseCursor_ResizeNESW;
      ImGui::SetMouseCursor(cursor);
    }
    // Uses the pointer's travel since the last frame. The caller stores the result and passes it
    // back as rect on the next frame, which is how a drag adds up.
    if (held && !changed) {
      const ImVec2 d = ImGui::GetIO().MouseDelta;
      if (d.x != 0 || d.y != 0) changed = resize_pane(rect, handle, d.x, d.y, pane, area);
    }
  }
  const float x1 = rect.x1, y1 = rect.y1;
  // Two short diagonals in the bottom right corner hint that the pane can be resized.
  draw.AddLine(v(x1 - 10, y1 - 6), v(x1 - 6, y1 - 10), packed_rgba(colour::kLineStrong), 1);
  draw.AddLine(v(x1 - 14, y1 - 6), v(x1 - 6, y1 - 14), packed_rgba(colour::kLineStrong), 1);
  return changed;
}

// The pane of the layers in front, by the toolkit's window order.
std::uint8_t front_pane(const std::array<ImGuiWindow*, kPaneCount>& layers) {
  // The toolkit keeps its windows in display order from back to front, so the highest index is the
  // pane on top. Null entries are skipped, and with no layer at all the answer is kNoPane.
  ImGuiContext& g = *GImGui;
  std::uint8_t front = kNoPane;
  int best = -1;
  for (std::uint8_t i = 0; i < kPaneCount; ++i) {
    if (layers[i] == nullptr) continue;
    const int order = g.Windows.index_from_ptr(g.Windows.find(layers[i]));
    if (order > best) best = order, front = i;
  }
  return front;
}

// The toolkit knows a window by its name. With the server's id in it, the panes of two servers are
// separate windows, each with its own stacking and scroll state. The lookup and the later Begin
// must both build the name here, or the front pane would not be found.
void layer_name(char* out, std::size_t size, std::uint64_t server, std::uint8_t pane) {
  std::snprintf(out, size, "pane/%llu/%u", static_cast<unsigned long long>(server), pane);
}

void draw_panes(App& app, ClientState& state, const ServerState& server, const Box& area) {
  // The shell window's own draw list, which lies behind every pane layer.
  ImDrawList& back = *ImGui::GetWindowDrawList();
  std::array<ImGuiWindow*, kPaneCount> layers{};
  char name[64];
  for (std::uint8_t i = 0; i < kPaneCount; ++i) {
    layer_name(name, sizeof name, server.id(), i);
    ImGuiWindow* found = ImGui::FindWindowByName(name);
    // The toolkit keeps windows that are no longer drawn. Counting only those active in the last
    // frame stops a pane hidden since then from being taken for the front one.
    layers[i] = found != nullptr && found->WasActive ? found : nullptr;
  }
  const std::uint8_t front = front_pane(layers);
  const std::uint8_t focus = app.focus_request_pane;
  // Cleared before the panes are drawn, so a request made by one of them during this loop is kept
  // for the next frame.
  app.focus_request_pane = kNoPane;

  for (std::uint8_t i = 0; i < kPaneCount; ++i) {
    if (!app.layout.shown[i]) continue;
    if (app.maximized_pane != kNoPane && app.maximized_pane != i) continue;
    // A maximized pane takes the whole work area and leaves its stored place alone, so it returns
    // there when released.
    const Box rect = app.maximized_pane == i ? area : pane_rect(app.layout, i, area);
    // When no layer was active, as on a server's first frame, the chat pane is marked as the front
    // one.
    const bool in_front = front == kNoPane ? i == kChatPane : front == i;
    // Painted into the list behind the layers, so a pane's shadow falls on the background and
    // never across another pane.
    paint_soft_shadow(back, rect, std::min(std::min(rect.width(), rect.height()) / 2, 16.0f), 5,
                      in_front ? 24 : 13, in_front ? 70 : 42);

    layer_name(name, sizeof name, server.id(), i);
    // The margin makes room for the handles outside the card. A window takes the pointer only
    // within its bounds, so without it their outer parts could not be grabbed.
    ImGui::SetNextWindowPos(v(rect.x0 - kLayerMargin, rect.y0 - kLayerMargin), ImGuiCond_Always);
    ImGui::SetNextWindowSize(v(rect.width() + 2 * kLayerMargin, rect.height() + 2 * kLayerMargin),
                             ImGuiCond_Always);
    // Focus raises the layer to the front. The stronger outline follows one frame later, because
    // the front pane was read before this.
    if (focus == i) ImGui::SetNextWindowFocus();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, v(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(name, nullptr, kLayerFlags | ImGuiWindowFlags_NoScrollbar);
    // Begin has already read both values, so they are popped before the pane's content is drawn
    // with the normal style.
    ImGui::PopStyleVar(2);
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const float rounding = std::min(std::min(rect.width(), rect.height()) / 2, 16.0f);
    fill_rounded_rect(draw, rect, rounding, colour::kCard);
    outline_rounded_rect(draw, rect, rounding, in_front ? colour::kLineStrong : colour::kLine);
    const TitleDrag drag = pane_top_bar(app, i, rect, state, server);
    show_rooms_pane(app, {rect.x0, rect.y0 + kTopBarHeight, rect.x1, rect.y1}, i, state, server);
    std::optional<Box> moved;
    if (app.maximized_pane == kNoPane) {
      // A maximized pane gets no handles and ignores a drag of its title. Otherwise an edge being
      // dragged wins over the title.
      moved = pane_drag_edges(i, rect, area);
      if (!moved && drag.dragged) moved = move_pane(rect, drag.dx, drag.dy, i, area);
    }
    ImGui::End();
    // Stored only if the rect really changed. A pane nobody has moved keeps no fractions and goes
    // on following the default layout as the window is resized.
    if (moved && !(*moved == rect)) app.layout.rects[i] = pane_fractions(*moved, area);
  }
}

void wide_layout(App& app, ClientState& state, const ServerState& server, const Box& area) {
  draw_rail(app, state, area);
  draw_header(app, state, server, area);
  // The rail and the header get the full area, and the panes what work_area leaves beside and
  // below them.
  draw_panes(app, state, server, work_area(area));
}

// --- Compact layout ------------------------------------------------------------------------

void pane_page(App& app, ClientState& state, const ServerState& server, const Box& content,
               std::uint8_t page, float offset, bool active) {
  // The offset shifts the whole page sideways and is 0 for a page at rest. A page's top bar
  // reports drags as well, but the result is dropped because a page cannot be moved.
  const Box rect{content.x0 + offset, content.y0, content.x1 + offset, content.y1};
  char salt[16];
  std::snprintf(salt, sizeof salt, "page/%u", page);
  begin_child_in_rect(salt, rect, active);
  pane_top_bar(app, page, rect, state, server);
  show_rooms_pane(app, {rect.x0, rect.y0 + kTopBarHeight, rect.x1, rect.y1}, page, state, server);
  end_child_in_rect(active);
}

void compact_layout(App& app, ClientState& state, const ServerState& server, const Box& area) {
  Node& node = *state.node;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float W = area.width(), H = area.height();
  // Below 480 points of height both bars shrink, from 122 points together to 87, and the tabs lose
  // their labels. A screen 400 high then keeps 313 for the page.
  const bool low = H < 480;
  const float header_h = low ? 42 : 58, nav_h = low ? 45 : 64;
  const Box header{area.x0, area.y0, area.x1, area.y0 + header_h};
  fill_rounded_rect(draw, header, 0, colour::kPanel);
  const float hc = (header.y0 + header.y1) / 2;
  if (app.textures.logo != 0) {
    draw.AddImageRounded(reinterpret_cast<ImTextureID>(app.textures.logo), v(area.x0 + 9, hc - 16),
                         v(area.x0 + 41, hc + 16), v(0, 0), v(1, 1), IM_COL32_WHITE, 8);
  }
  // Keeps 137 points for the invite and settings buttons and the avatar. At a width of 400 the
  // name gets 263, with its text clipped at 245 and the arrow centred at 259.
  const float name_room = std::max(W - 137, 0.0f);
  ImFont* name_font = font_bold(17);
  const std::string& name = server.policy.policy.name;
  paint_clipped_text(draw, {area.x0 + 49, header.y0, area.x0 + 49 + std::max(name_room - 67, 0.0f), header.y1},
                     name, name_font, 17, kText);
  const Box name_hit{area.x0 + 4, header.y0, area.x0 + 4 + name_room, header.y1};
  paint_icon(name_hit.x1 - 8, hc, 475, 17, colour::kMutedText);
  // The helper widens an empty box to 1 point, so the check keeps a header without room from
  // having a clickable sliver.
  if (name_room > 0 && hit("server-name", name_hit)) app.modal = plain_modal(ModalKind::YourServers);

  // The permission is tested first, so without it the button is not drawn at all.
  if (server.policy.policy.has_server_permission(node.device_public_key(), INVITE_MEMBERS) &&
      icon_button(area.x1 - 108, hc, 36, 2385, "Invite", colour::kAccent)) {
    app.open_invite_friends(node);
  }
  if (icon_button(area.x1 - 67, hc, 36, 1909, "Server settings", colour::kMutedText)) {
    app.modal = server_settings_dialog(server);
  }
  avatar(app.textures.avatars, node.profile().avatar_index, area.x1 - 26, hc, 32,
         status_colour(node));
  if (hit("me", {area.x1 - 46, hc - 20, area.x1 - 6, hc + 20})) {
    app.modal = profile_dialog_from_node(node);
  }

  const Box nav{area.x0, area.y1 - nav_h, area.x1, area.y1};
  const Box content{area.x0, header.y1, area.x1, nav.y0};
  fill_rounded_rect(draw, content, 0, colour::kCard);
  fill_rounded_rect(draw, nav, 0, colour::kPanel);
  draw.AddLine(v(nav.x0, nav.y0), v(nav.x1, nav.y0), packed_rgba(colour::kLine), 1);

  const float tab = W / 6;
  const float nc = (nav.y0 + nav.y1) / 2;
  for (std::uint8_t i = 0; i < kPaneCount; ++i) {
    const Box t{nav.x0 + i * tab, nav.y0, nav.x0 + (i + 1) * tab, nav.y1};
    const float tc = (t.x0 + t.x1) / 2;
    const bool current = app.compact_pane == i;
    // The current page's accent wins over the green of an active voice room, which shows only
    // while another page is open.
    Rgba colour = current ? colour::kAccent : (i == kVoicePane && in_voice(node)) ? colour::kSuccess : colour::kMutedText;
    if (current) fill_rounded_rect(draw, {tc - 15, nav.y0, tc + 15, nav.y0 + 3}, 2, colour::kAccentFill);
    paint_icon(tc, low ? nc : nc - 8, kPanes[i].icon, 21, colour);
    if (!low) {
      // Label size follows the tab's width: 390 points of screen give tabs of 65 and text of about
      // 11.
      const float size = std::clamp(tab / 5.9f, 9.0f, 12.0f);
      ImFont* font = font_medium(size);
      const float w = text_width(font, size, kPanes[i].label);
      paint_text(draw, font, size, tc - w / 2, nc + 14, kPanes[i].label, colour);
    }
    ImGui::PushID(300 + i);
    // The button comes first in the condition so that the current tab is submitted as well.
    // Tapping it changes nothing.
    if (hit("nav", t) && !current) app.focus_pane(i);
    ImGui::PopID();
  }

  // Swipes across the content turn pages.
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    const ImVec2 p = io.MousePos;
    // A swipe counts only if the press began on the page and above its lowest 65 points. Each new
    // press decides this afresh, so an earlier one cannot leave the flag set.
    app.swipe_armed = p.x >= content.x0 && p.x < content.x1 && p.y >= content.y0 &&
                      p.y < content.y1 - 65;
    app.swipe_from = {p.x, p.y};
  }
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && app.swipe_armed) {
    // Disarmed whatever the outcome, so one press turns at most one page.
    app.swipe_armed = false;
    const float dx = io.MousePos.x - app.swipe_from.first, dy = io.MousePos.y - app.swipe_from.second;
    if (const auto next = swipe_page(app.compact_pane, dx, dy)) {
      // The slide must be made before the page changes, since it remembers the page being left.
      // The App's page and the layout's copy are then set together, so that they agree.
      app.slide = PaneSlide{app.now(), app.compact_pane, next->direction};
      app.compact_pane = next->page;
      app.layout.compact_pane = next->page;
    }
  }

  if (app.slide) {
    const float elapsed = std::chrono::duration<float>(app.now() - app.slide->start).count();
    const float offset = slide_offset(elapsed, app.slide->direction, content.width());
    // Once the time is up, the slide is dropped and the code falls through to draw the new page at
    // rest in this same frame.
    if (elapsed >= kSlideSeconds) {
      app.slide.reset();
    } else {
      // The old page stays exactly one width away from the new one. With a width of 400 and
      // direction 1, the new page goes from 400 to 0 and the old one from 0 to -400; at 0.09 s
      // they are at 50 and -350.
      pane_page(app, state, server, content, app.slide->from,
                offset - static_cast<float>(app.slide->direction) * content.width(), false);
      pane_page(app, state, server, content, app.compact_pane, offset, true);
      return;
    }
  }
  pane_page(app, state, server, content, app.compact_pane, 0, true);
}

// --- Full screen ---------------------------------------------------------------------------

void full_screen_layout(App& app, Node& node, const Box& area) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  fill_rounded_rect(draw, area, 0, {0, 0, 0, 255});
  // The watched stream when there is one, else the own broadcast's preview.
  const bool watching = node.watching();
  const TextureId texture = watching ? app.watched_video : app.own_preview;
  // No picture has arrived yet for the stream or the preview, so a centred text stands in. The
  // buttons below are drawn either way, so the user can still get out.
  if (texture == 0) {
    ImFont* font = font_medium(15);
    const std::string_view connecting = "Connecting\u2026";
    paint_text(draw, font, 15, (area.x0 + area.x1 - text_width(font, 15, connecting)) / 2,
               (area.y0 + area.y1) / 2, connecting, colour::kMutedText);
  } else {
    video_tile(app.full_screen_view, area, texture,
               watching ? app.watched_video_width : app.own_preview_width,
               watching ? app.watched_video_height : app.own_preview_height);
  }
  fill_rounded_rect(draw, {area.x1 - 52, area.y0 + 10, area.x1 - 10, area.y0 + 52}, 12,
                    {12, 12, 12, 186});
  if (icon_button(area.x1 - 31, area.y0 + 31, 40, 1496, "Exit full screen", kText)) {
    app.full_screen = false;
  }
  // The quality and Stop buttons belong to a watched stream. Returning here also ensures that
  // watched() is read below only while there is one.
  if (!watching) return;
  // Held to 2, so a higher level shows the last of the three presets instead of reading past them.
  const std::uint8_t level = std::min<std::uint8_t>(node.streams().watched()->level, 2);
  if (filled_button({area.x0 + 10, area.y1 - 48, area.x0 + 144, area.y1 - 10}, 1048,
                    video_quality_preset(static_cast<VideoQuality>(level)).label, {0, 0, 0, 185},
                    kText)) {
    app.modal = playback_quality_dialog(node.streams().watched()->streamer);
  }
  if (filled_button({area.x1 - 89, area.y1 - 48, area.x1 - 10, area.y1 - 10}, kNoIcon, "Stop",
                    {0, 0, 0, 185}, colour::kDanger)) {
    // Stop is handled last, as the quality button above still reads the watched stream.
    node.stop_watching();
    app.full_screen = false;
  }
}

}  // namespace

// Draws one frame for the given server, with the node taken from state. The window it begins is
// ended at the bottom whichever layout ran, and a layout that returns early does not skip that.
void shell(App& app, ClientState& state, const ServerState& server, float screen_width,
           float screen_height) {
  // Written as a negated comparison so that a size that is not a number is refused along with zero
  // and negative ones. Nothing has been begun yet, so there is nothing to close.
  if (!(screen_width > 0) || !(screen_height > 0)) return;
  Node& node = *state.node;
  const Box rect{0, 0, screen_width, screen_height};
  // This list is painted behind every window, and the shell's window has no background of its own,
  // so the gradient shows between the panes.
  ImDrawList& background = *ImGui::GetBackgroundDrawList();
  fill_rounded_rect(background, rect, 0, colour::kBackground);
  paint_four_corner_gradient(background, rect, {26, 25, 42, 255}, {17, 19, 29, 255},
                             {15, 16, 23, 255}, {19, 21, 34, 255});

  ImGui::SetNextWindowPos(v(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(v(screen_width, screen_height), ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, v(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  // Without NoBringToFrontOnFocus, a click on the rail or the header would raise this window,
  // which covers the whole screen, over the pane layers.
  ImGui::Begin("shell", nullptr,
               kLayerFlags | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar(2);
  // Runs before the layout is chosen, since its return value is the top of the area they share.
  const float top = activity_strip(app, node, rect);
  const Box area{rect.x0, top, rect.x1, rect.y1};

  // Checked on every frame, so full screen ends by itself when the user leaves the streams page,
  // the window turns wide or the last stream stops. The flag is read again below, and the normal
  // layout appears in the same frame.
  if (app.full_screen) {
    const bool showable =
        app.compact && app.compact_pane == kStreamsPane && (node.watching() || node.broadcasting());
    if (!showable) app.full_screen = false;
  }
  if (app.full_screen) {
    full_screen_layout(app, node, area);
  } else if (app.compact) {
    compact_layout(app, state, server, area);
  } else {
    wide_layout(app, state, server, area);
  }
  ImGui::End();
}

}  // namespace qv
