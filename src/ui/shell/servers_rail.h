// The servers rail: one rounded icon per server down the wide layout's left column, the marks
// of the open server and of servers with unread messages, who owns each server on hover, and
// the button that opens "Add a server".
//
// Thread-safety: interface thread, under the client's lock (it reads the node's servers).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "model/community.h"
#include "node/server_state.h"
#include "ui/style/images.h"

namespace qv {

// The hover text of a server icon: its name, then who owns it.
std::string server_owner_tooltip(const ServerState& server, const PublicKey& self);

// Up to two initials of a server name: the first character of its first two words, Latin
// letters upper-cased.
std::string server_initials(std::string_view name);

// The fill of a server icon with appearance byte `b`: palette colour b mod 7 darkened by 0.88;
// none for 0, which shows the server artwork.
std::optional<Rgba> server_icon_fill(std::uint8_t b);

struct RailChoice {
  std::optional<std::uint64_t> server;  // a server the user clicked
  bool add_server = false;              // the add button was clicked
};

// Draws the list in the current scroll area. `unread` holds the servers with unread messages
// (the selected one's mark is never drawn).
RailChoice servers_rail(const ServerMap& servers, std::uint64_t selected,
                        const std::map<std::uint64_t, bool>& unread, const PublicKey& self,
                        TextureId artwork);

}  // namespace qv

namespace qv {

// The name a voice room shows for a member: with " (you)" on the user's own row.
std::string voice_member_label(std::string_view name, bool is_self);

struct VoiceMemberColours {
  Rgba name;
  Rgba dot;
  Rgba icon;
  std::uint16_t icon_number;
};
// Speaking turns the name and dot green; muted shows the muted icon in red even while speaking.
VoiceMemberColours voice_member_colours(bool speaking, bool muted);

// A 44-point row of a voice room member: avatar with its dot, name, and state icon.
void voice_member_row(TextureId sheet, std::string_view name, std::uint8_t avatar_number,
                      bool is_self, bool speaking, bool muted);

}  // namespace qv
