// The stream viewer of pane 3: the video of the stream watched (or else the preview of the own
// broadcast) with its control row, the other live streams of the server as rows to click, and
// "Go live" or "End my stream" at the foot. It also keeps the two video textures up to date
// with the newest decoded picture and the newest preview, once a frame.
//
// The panel keeps no state; its modes follow the node (watching, broadcasting, both).
//
// Thread-safety: interface thread, inside the frame, with the client's lock held.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "crypto/public_key.h"
#include "node/server_state.h"
#include "ui/shell/pane_geometry.h"

namespace qv {

class App;

// The video area's height: max(min(m, W / a), 46) with m = max(pane height − 68, 62) and a the
// texture's width / height (16 / 9 without a texture); max(m, 46) when W / a is not a number.
float stream_video_height(float pane_height, float width, int texture_width, int texture_height);

// Where a frame of `texture_width` × `texture_height` is drawn whole in `area`, centred.
Box fit_frame(const Box& area, int texture_width, int texture_height);

// "1 viewer", "2 viewers", and with viewers in a row at least 335 points wide their summed
// target: "  ·  175 kbps target" below 1000 kbit/s, "  ·  2.16 Mbps target" from there.
// `levels` are the quality levels (0 to 2) the watching links asked for.
std::string viewer_label(std::span<const std::uint8_t> levels, float row_width);

// The live streams of the server: each live presence's device key, in key order.
std::vector<PublicKey> live_streamers(const ServerState& server);

// Copies the newest decoded picture and the newest own preview into the App's two video
// textures (uploading, replacing or releasing them); only a picture not yet copied is copied.
void update_video_texture(App& app, ClientState& state);

// Draws the viewer over `rect`, the pane's body (a scroll area "streams", inset 12).
void show_stream_viewer(App& app, const Box& rect, ClientState& state, const ServerState& server,
                        bool may_go_live);

}  // namespace qv
