// The member list of the members pane: "Invite friends" for members who may invite, then the
// members in an ONLINE and an OFFLINE section by device key, each with avatar, status dot, name
// and a second line; a click opens the member's profile (the user's own: "Your profile").
//
// Thread-safety: interface thread, inside the frame, with the client's lock held.
#pragma once

#include <string_view>

#include "crypto/public_key.h"
#include "model/profile.h"
#include "node/server_state.h"
#include "ui/widgets/row_builders.h"

namespace qv {

class App;
class Node;

// The profile a member shows: its card's when the device holds one, else its policy record's.
const Profile* member_profile(const ServerState& server, const PublicKey& key);

// The second line of a member row: the status text when set; else "Server owner" for the owner;
// else the name of the member's role with the lowest identifier that still exists; else
// "Online" or "Offline" by section.
// The text lives in the server's state (or is a constant): valid while the lock is held.
std::string_view member_second_line(const ServerState& server, const PublicKey& key,
                                    MemberSection section);

// Draws the list into the current child area.
void show_member_list(App& app, Node& node, const ServerState& server);

}  // namespace qv
