/*
 * Draws the column of server icons and the rows of voice room members, with the text and colour
 * rules behind them in small functions that draw nothing. The rail reports clicks in a RailChoice
 * and changes no selection itself, so the caller acts once the list is finished. Icons are redrawn
 * from the node's servers on every call, with no state kept here between frames.
 */
#include "ui/shell/servers_rail.h"

#include <cstdio>

#include "imgui.h"
#include "ui/style/fonts.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace {

// Byte length of the UTF-8 character that starts the text, which must not be empty. A lead byte of
// 0xC3 gives 2. A stray continuation byte counts as 1, so a caller's loop still advances, and a
// character cut off at the end is held to the bytes there are.
std::size_t code_point_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t n = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 1;
  return std::min(n, text.size());
}

void hover_label(std::string_view text) {
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

}  // namespace

std::string server_owner_tooltip(const ServerState& server, const PublicKey& self) {
  std::string text = server.policy.policy.name;
  text += '\n';
  if (server.owner() == self) {
    text += "You own this server";
    return text;
  }
  text += "Owned by ";
  text += server.member_name(server.owner());
  text += " \u00B7 ";
  // Five bytes of the owner's key at two hex digits each, plus the terminator.
  char hex[11];
  const auto& bytes = server.owner().bytes;
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                bytes[4]);
  text += hex;
  return text;
}

// Walks whole characters and takes one after each run of spaces or tabs: "my big server" gives
// "MB". A name that is empty or all blanks gives an empty string.
std::string server_initials(std::string_view name) {
  std::string out;
  int taken = 0;
  bool word_start = true;
  for (std::size_t i = 0; i < name.size() && taken < 2;) {
    const std::size_t n = code_point_length(name.substr(i));
    const bool space = name[i] == ' ' || name[i] == '\t';
    if (!space && word_start) {
      const std::size_t at = out.size();
      out += name.substr(i, n);
      // Upper-cases single-byte letters only. Changing one byte of a longer character would break
      // its encoding, so an accented first letter stays as typed.
      if (n == 1 && out[at] >= 'a' && out[at] <= 'z') out[at] = static_cast<char>(out[at] - 32);
      ++taken;
    }
    word_start = space;
    i += n;
  }
  return out;
}

std::optional<Rgba> server_icon_fill(std::uint8_t b) {
  if (b == 0) return std::nullopt;
  // Since 0 means no fill, the palette's entry 0 is reached through 7 and its multiples, and 8
  // gives the same colour as 1.
  const Rgba base = kColourPalette[b % 7];
  const auto dim = [](std::uint8_t v) { return static_cast<std::uint8_t>(v * 0.88f); };
  return Rgba{dim(base.r), dim(base.g), dim(base.b), 255};
}

RailChoice servers_rail(const ServerMap& servers, std::uint64_t selected,
                        const std::map<std::uint64_t, bool>& unread, const PublicKey& self,
                        TextureId artwork) {
  RailChoice choice;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 5));
  // Taken before any row moves the cursor, because the open server's bar sits at the column's edge
  // and not beside the centred icon.
  const float left = ImGui::GetCursorScreenPos().x;
  for (const auto& [id, server] : servers) {
    const Box row = full_width_row(55);
    const float cx = (row.x0 + row.x1) / 2, cy = (row.y0 + row.y1) / 2;
    ImGui::SetCursorScreenPos(ImVec2(cx - 25.5f, cy - 25.5f));
    ImGui::PushID(static_cast<int>(id & 0x7fffffff));
    ImGui::PushID(static_cast<int>(id >> 32));
    const bool clicked = ImGui::InvisibleButton("server", ImVec2(51, 51));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ImGui::PopID();
    // The button left the cursor below itself, inside the row. This puts it at the row's end plus
    // the 5 points of spacing, where the next row starts.
    ImGui::SetCursorScreenPos(ImVec2(row.x0, row.y1 + 5));
    if (id == selected) {
      fill_rounded_rect(draw, {left, cy - 15, left + 4, cy + 15}, 2, widget_colour::kAccent);
      draw.AddRect(ImVec2(cx - 26, cy - 26), ImVec2(cx + 26, cy + 26),
                   packed_rgba(widget_colour::kAccent), 17, 0, 2);
    }
    // Hovering grows the icon from 44 to 47 points, while the button stays 51 wide, so the growth
    // cannot change what is hovered.
    const float half = hovered ? 23.5f : 22;
    const Box icon{cx - half, cy - half, cx + half, cy + half};
    // A filled icon carries the initials. Without a fill a cut-out of the artwork is shown, and
    // with no artwork loaded the icon stays blank but can still be clicked.
    if (const auto fill = server_icon_fill(server.policy.policy.colour)) {
      fill_rounded_rect(draw, icon, 13, *fill);
      const std::string initials = server_initials(server.policy.policy.name);
      ImFont* font = font_bold(17);
      const ImVec2 size = font->CalcTextSizeA(17, 1e9f, 0, initials.c_str());
      draw.AddText(font, 17, ImVec2(cx - size.x / 2, cy - size.y / 2), IM_COL32(26, 20, 49, 255),
                   initials.c_str());
    } else if (artwork != 0) {
      draw.AddImageRounded(reinterpret_cast<ImTextureID>(artwork), ImVec2(icon.x0, icon.y0),
                           ImVec2(icon.x1, icon.y1), ImVec2(0.57f, 0.12f), ImVec2(0.88f, 0.995f),
                           IM_COL32_WHITE, 13);
    }
    // A server absent from the map counts as read, the same as one stored with false.
    if (id != selected) {
      const auto mark = unread.find(id);
      if (mark != unread.end() && mark->second) {
        draw.AddCircleFilled(ImVec2(cx + 19, cy - 18), 5, packed_rgba(widget_colour::kDanger));
      }
    }
    if (hovered) hover_label(server_owner_tooltip(server, self));
    // Recorded rather than acted on, as the loop is still walking the servers.
    if (clicked) choice.server = id;
  }
  const Box row = full_width_row(54);
  const float cx = (row.x0 + row.x1) / 2, cy = (row.y0 + row.y1) / 2;
  ImGui::SetCursorScreenPos(ImVec2(cx - 22.5f, cy - 22.5f));
  const bool add = ImGui::InvisibleButton("add-server", ImVec2(45, 45));
  const bool hovered = ImGui::IsItemHovered();
  fill_rounded_rect(draw, {cx - 22, cy - 22, cx + 22, cy + 22}, 14,
                    hovered ? Rgba{54, 48, 83, 255} : Rgba{39, 40, 56, 255});
  paint_icon(cx, cy, 1734, 22, widget_colour::kLightViolet);
  if (hovered) hover_label("Create or join a server");
  choice.add_server = add;
  ImGui::PopStyleVar();
  return choice;
}

std::string voice_member_label(std::string_view name, bool is_self) {
  std::string label(name);
  if (is_self) label += " (you)";
  return label;
}

// Works in two steps so that muted can override speaking for the icon alone. A member who is both
// keeps a green name and dot beside a red icon, and a quiet one has a light name with a grey dot
// and icon.
VoiceMemberColours voice_member_colours(bool speaking, bool muted) {
  constexpr Rgba kSpeaking{98, 224, 180, 255}, kQuiet{119, 123, 149, 255};
  VoiceMemberColours c{speaking ? kSpeaking : Rgba{202, 203, 222, 255}, speaking ? kSpeaking : kQuiet,
                       speaking ? kSpeaking : kQuiet, 157};
  if (muted) {
    c.icon = {255, 122, 141, 255};
    c.icon_number = 1485;
  }
  return c;
}

void voice_member_row(TextureId sheet, std::string_view name, std::uint8_t avatar_number,
                      bool is_self, bool speaking, bool muted) {
  const Box row = full_width_row(44);
  const float cy = (row.y0 + row.y1) / 2;
  const VoiceMemberColours c = voice_member_colours(speaking, muted);
  avatar(sheet, avatar_number, row.x0 + 21, cy, 33, c.dot);
  const std::string label = voice_member_label(name, is_self);
  // The label runs from 48 points in to 85 before the right end. In a row narrower than 133 those
  // would cross, so the box is held at zero width.
  paint_clipped_text(*ImGui::GetWindowDrawList(),
                     {row.x0 + 48, row.y0, std::max(row.x1 - 85, row.x0 + 48), row.y1}, label,
                     font_medium(15), 15, c.name);
  paint_icon(row.x1 - 19, cy, c.icon_number, 17, c.icon);
}

}  // namespace qv
