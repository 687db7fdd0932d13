// The events calendar of pane 4: the shown month as a grid of weeks, with today, the selected
// day and the days that carry events marked, and below it the coming events or the selected
// day's events. It moves between months, selects days, opens an event's details and plans.
//
// The panel keeps nothing itself: the shown month and the selected day live in the App, the
// events are the App's per-change read of the store.
//
// Thread-safety: interface thread, inside the frame, with the client's lock held.
#pragma once

#include <vector>

#include "client/client.h"
#include "model/post.h"
#include "node/server_state.h"
#include "platform/local_time.h"
#include "ui/shell/pane_geometry.h"

namespace qv {

class App;

// Draws the calendar over `rect` (a child area "calendar"). `today` is the local date now.
void show_calendar(App& app, const Box& rect, const LocalDate& today,
                   const std::vector<Post>& events, Node& node, const ServerState& server);

}  // namespace qv
