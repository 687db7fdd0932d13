/*
 * Draws a clickable row for each server the node knows, with its name, a line on members and
 * owner, and a mark for unread posts. The body runs anew each frame and keeps nothing itself: the
 * open server is read from the app, and the servers and unread counts from the node. A click
 * selects the server and ends the body at once, while the button below the rows replaces the app's
 * modal.
 */
#include "ui/dialogs/server_list_dialog.h"

#include "imgui.h"
#include "store/post_queries.h"
#include "ui/mod/app.h"
#include "ui/style/fonts.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/painting.h"

namespace qv {

namespace wc = widget_colour;

namespace {

constexpr Rgba kPalette[7] = {{186, 169, 255, 255}, {98, 224, 180, 255}, {255, 199, 121, 255},
                              {120, 190, 253, 255}, {247, 157, 196, 255}, {255, 122, 141, 255},
                              {166, 217, 133, 255}};

bool has_unread(Node& node, std::uint64_t server) {
  auto counts = unread_counts(node.store(), server);
  // A count that could not be read is treated as nothing unread, so the row still draws.
  return counts && !counts->empty();
}

}  // namespace

std::string server_row_line(const ServerState& server, const PublicKey& self) {
  const std::size_t members = server.policy.policy.members.size();
  std::string line = members == 1 ? "1 member" : std::to_string(members) + " members";
  line += " \u00B7 ";
  if (server.owner() == self) {
    line += "You own this server";
  } else {
    line += server.member_name(server.owner());
    line += " \u00B7 ";
    // Five key bytes give ten hexadecimal digits, which tell apart owners who share a name.
    line += to_hex(ByteSpan(server.owner().bytes.data(), 5));
  }
  return line;
}

// The remainder keeps any stored number inside the palette: 9 takes entry 2.
Rgba server_glyph_colour(std::uint8_t colour) { return kPalette[colour % 7]; }

DialogOutcome server_list_body(App& app, ClientState& state) {
  Node& node = *state.node;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  for (const auto& [id, server] : node.servers()) {
    const Box row = full_width_row(57);
    // The button below is placed back over the row and moves the cursor, so the position after the
    // row is kept here and restored once the row is painted.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(row.x0, row.y0));
    // All rows use the button name "server", so the id sets them apart. Folding the upper half
    // into the lower lets both halves of the 64-bit id count in the toolkit's int.
    ImGui::PushID(static_cast<int>(id ^ (id >> 32)));
    const bool clicked = ImGui::InvisibleButton("server", ImVec2(std::max(row.width(), 1.0f), 57));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const bool open = id == app.open_server;
    fill_rounded_rect(draw, row, 10, open ? wc::kChosenFill : hovered ? wc::kHoverFill : wc::kRowFill);
    const float cy = (row.y0 + row.y1) / 2;
    paint_icon(row.x0 + 19, cy, open ? 459 : 1263, 17, server_glyph_colour(server.policy.policy.colour));
    // 37 points on the left go to the glyph and 26 on the right to the mark.
    const float width = std::max(row.width() - 63, 0.0f);
    paint_clipped_text(draw, {row.x0 + 37, row.y0 + 5, row.x0 + 37 + width, row.y0 + 28},
                       server.policy.policy.name, font_bold(14), 14, wc::kBrightText);
    paint_clipped_text(draw, {row.x0 + 37, row.y0 + 28, row.x0 + 37 + width, row.y0 + 49},
                       server_row_line(server, node.device_public_key()), font_medium(12), 12,
                       wc::kMuted);
    // The open server is tested first, which spares its unread query.
    if (!open && has_unread(node, id)) {
      draw.AddCircleFilled(ImVec2(row.x1 - 15, cy), 4, IM_COL32(255, 122, 141, 255));
    } else {
      paint_icon(row.x1 - 15, cy, 483, 14, {119, 123, 149, 255});
    }
    ImGui::SetCursorScreenPos(after);
    if (clicked) {
      app.select_server(id, node);
      return DialogResult{true, false};
    }
  }
  separator_line();
  ImGui::Dummy(ImVec2(0, 6));
  if (filled_button(full_width_row(41), 1734, "Create or join a server", wc::kAccent,
                    wc::kDarkText)) {
    app.modal = add_server_dialog();
  }
  return DialogResult{};
}

}  // namespace qv
