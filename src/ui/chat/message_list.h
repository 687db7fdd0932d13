// The message list: the loaded posts of the open text channel, one row each (avatar, name in
// the author's colour, time, edited and pinned marks, "Message actions", reply preview, the
// selectable text, the attachment and the reaction chips), with "Load earlier" at the top, day
// separators between days, and a scroll to the newest post on request.
//
// The list draws into the scroll area the channel view opened. It reads the store only through
// the view's cache (refresh_chat_cache), so a frame in which nothing changed reads nothing; it
// acts through the page size, the modal slot, the status notice and the node.
//
// Thread-safety: interface thread, inside the frame, with the client's lock held.
#pragma once

#include <vector>

#include "client/client.h"
#include "model/post.h"
#include "node/server_state.h"

namespace qv {

class App;

// Brings the App's chat cache up to date with the page on screen: re-reads the reply previews
// and the attachments' stored state when the page, the store or the running downloads changed.
void refresh_chat_cache(App& app, Node& node, const ServerState& server);

// Draws `page` (oldest first) into the current scroll area.
void show_message_list(const std::vector<Post>& page, App& app, Node& node,
                       const ServerState& server, bool scroll_to_bottom);

}  // namespace qv
