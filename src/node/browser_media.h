// Browser media: a browser member's audio track, put into the form a native voice datagram
// takes.
//
// A browser session hands over each Opus packet of the member's audio track with the session's
// own numbering and no channel: the track belongs to the call, not to a channel. The frame is
// taken as spoken in the voice channel the member's presence shows, and from there it meets
// exactly the rules a native voice frame meets (voice.h). The video track and the browser's
// key-frame requests go to the streams part directly (streams.h).
//
// Thread-safety: none; runs on the node's tick behind the client's lock.
#pragma once

#include "net/net_event.h"
#include "node/link_table.h"
#include "node/server_state.h"
#include "node/voice.h"

namespace qv {

// Hands a browser member's voice frame to `voice` as spoken in the channel its presence sits
// in; dropped when the link is gone or the presence shows the member out of voice.
void receive_browser_voice(const LinkTable& links, const ServerMap& servers, Voice& voice,
                           NetEvent::BrowserVoice heard);

}  // namespace qv
