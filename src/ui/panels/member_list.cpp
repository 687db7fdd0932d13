/*
 * Splits the policy's members into online and offline and draws a row for each, in the order of
 * the members map. show_member_list counts and filters with is_online, and member_row paints the
 * avatar, the name and the line from member_second_line. Names and avatars come through
 * member_profile, which prefers a contact card to the policy's own record. A click only sets the
 * App's modal.
 */
#include "ui/panels/member_list.h"

#include <algorithm>
#include <cstdio>

#include "imgui.h"
#include "model/permissions.h"
#include "ui/mod/app.h"
#include "ui/panels/panel_paint.h"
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


// The user's own device counts as online even without an entry in presences.
bool is_online(const ServerState& server, const PublicKey& self, const PublicKey& key) {
  return key == self || server.presences.count(key) != 0;
}

void member_row(App& app, Node& node, const ServerState& server, const PublicKey& key,
                const Member& member, MemberSection section) {
  // The address of the member's entry in the policy map tells the rows apart, as they share the id
  // "member".
  ImGui::PushID(&member);
  const Box row = full_width_row(53);
  const float cy = (row.y0 + row.y1) / 2;
  const Hit h = hit_area("member", row);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (h.hovered) fill_rounded_rect(draw, row, 10, colour::kWidget);
  const bool own = key == node.device_public_key();
  Rgba status = colour::kFaintText;
  if (section == MemberSection::Online) {
    // The user's own away state comes from the node, since their key may be missing from
    // presences; for others it comes from their presence, and a missing one counts as not away.
    bool away = node.away();
    if (!own) {
      const auto presence = server.presences.find(key);
      away = presence != server.presences.end() && presence->second.away;
    }
    status = away ? colour::kWarning : colour::kSuccess;
  }
  // Not null here, because the key comes from the policy's members, which member_profile searches
  // when there is no card. A caller passing some other key must check first.
  const Profile& profile = *member_profile(server, key);
  avatar(app.textures.avatars, profile.avatar_index, row.x0 + 23, cy, 36, status);
  // 52 points before the text and 31 after it for the icon: a row 240 wide leaves 157.
  const float text_width = std::max(row.width() - 83, 0.0f);
  const Box name{row.x0 + 52, row.y0 + 6, row.x0 + 52 + text_width, row.y0 + 26};
  if (own) {
    char label[160];
    std::snprintf(label, sizeof label, "%s  (you)", profile.display_name.c_str());
    paint_clipped_text(draw, name, label, font_bold(15), 15, colour::kText);
  } else {
    paint_clipped_text(draw, name, profile.display_name, font_bold(15), 15, colour::kText);
  }
  const std::string_view second = member_second_line(server, key, section);
  paint_clipped_text(draw, {row.x0 + 52, row.y0 + 25, row.x0 + 52 + text_width, row.y0 + 45}, second,
                     font_regular(13), 13, colour::kMutedText);
  if (key == server.owner()) {
    paint_icon(row.x1 - 15, cy, 735, 17, colour::kWarning);
  } else {
    paint_icon(row.x1 - 14, cy, 483, 16, colour::kFaintText);
  }
  if (h.clicked) {
    if (own) {
      app.modal = profile_dialog_from_node(node);
    } else {
      // The form starts from the roles the member has at the time of the click.
      app.modal = Modal{ModalKind::MemberProfile, MemberProfileForm{key, member.roles}, false};
    }
  }
  ImGui::PopID();
}

}  // namespace

// The result points into the server's maps and is null when the key is in neither of them.
const Profile* member_profile(const ServerState& server, const PublicKey& key) {
  if (const auto card = server.cards.find(key); card != server.cards.end()) {
    return &card->second.card.profile;
  }
  if (const auto member = server.policy.policy.members.find(key);
      member != server.policy.policy.members.end()) {
    return &member->second.profile;
  }
  return nullptr;
}

// The owner test comes before the roles, so an owner's role names are not shown. A role missing
// from the policy is passed over: with roles 2 and 5, where 2 no longer exists, the line is the
// name of 5.
std::string_view member_second_line(const ServerState& server, const PublicKey& key,
                                    MemberSection section) {
  const Profile* profile = member_profile(server, key);
  if (profile != nullptr && !profile->about.empty()) return profile->about;
  if (key == server.owner()) return "Server owner";
  const auto& members = server.policy.policy.members;
  if (const auto member = members.find(key); member != members.end()) {
    for (std::uint64_t role : member->second.roles) {  // ascending: the lowest first
      const auto found = server.policy.policy.roles.find(role);
      if (found != server.policy.policy.roles.end()) return found->second.name;
    }
  }
  return section == MemberSection::Online ? "Online" : "Offline";
}

void show_member_list(App& app, Node& node, const ServerState& server) {
  const PublicKey& self = node.device_public_key();
  if (server.policy.policy.has_server_permission(self, INVITE_MEMBERS)) {
    const Box row = full_width_row(38);
    if (filled_button(row, 2385, "Invite friends", colour::kWidget, colour::kText)) {
      app.open_invite_friends(node);
    }
  }
  const auto& members = server.policy.policy.members;
  for (const MemberSection section : {MemberSection::Online, MemberSection::Offline}) {
    const bool online = section == MemberSection::Online;
    // Counted in a pass of its own, because the header shows the number before the first row is
    // drawn. A section without members gets no header at all.
    std::size_t count = 0;
    for (const auto& [key, member] : members) {
      if (is_online(server, self, key) == online) ++count;
    }
    if (count == 0) continue;
    const Box header = full_width_row(27);
    // Large enough for "OFFLINE", three spaces, 20 digits and the terminator, 31 bytes in all.
    char label[32];
    std::snprintf(label, sizeof label, "%s   %zu", online ? "ONLINE" : "OFFLINE", count);
    text_left(font_bold(12), 12, header.x0 + 6, (header.y0 + header.y1) / 2, label, colour::kMutedText);
    for (const auto& [key, member] : members) {
      // The same test as in the count, so the header's number and the rows below it agree, and a
      // member falls into exactly one section.
      if (is_online(server, self, key) != online) continue;
      member_row(app, node, server, key, member, section);
    }
  }
}

}  // namespace qv
