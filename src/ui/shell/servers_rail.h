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

#include "node/server_state.h"
#include "ui/style/images.h"

namespace qv {

// The hover text of a server icon: its name, then who owns it.
std::string server_owner_tooltip(const ServerState& server, const PublicKey& self);

// Up to two initials of a server name: the first character of its first two words, Latin
// letters upper-cased.
std::string server_initials(std::string_view name);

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
