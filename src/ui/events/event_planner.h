// Planning and editing events: the planner's opening values, the editor's fields for an
// existing event, and reading the editor's texts back into an event.
//
// "plan an event" is `open_event_planner`: any view that offers planning (the calendar, the
// text channel's greeting) calls it with the day it wants, or none.
//
// Thread-safety: interface thread under the client's lock, except the pure functions, which
// run anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/client.h"
#include "model/post.h"
#include "platform/local_time.h"
#include "platform/result.h"
#include "ui/events/event_form.h"

namespace qv {

class App;

// The planner's date and time texts: the local date and time an hour from now; the time is
// that hour on the hour, or 19:00 when `day` is another date than that hour's.
struct PlannerStart {
  std::string date;  // "%Y-%m-%d"
  std::string time;  // "%H:%M"
};
PlannerStart planner_start(std::int64_t now_ms, const LocalZone& zone,
                           const std::optional<LocalDate>& day);

// The channel a new event goes to: the open text channel when the device may plan events in
// it, else the first text channel of the server where it may; none when it may nowhere.
std::optional<std::uint64_t> planner_channel(const ServerState& server, const PublicKey& self,
                                             std::optional<std::uint64_t> open_text_channel,
                                             Clock& clock);

// Opens "Plan an event" on `day` (none: the date an hour from now) for the open server, or
// says "You can’t plan events in this server".
void open_event_planner(App& app, Node& node, std::optional<LocalDate> day);

// The editor's fields for the event `post` carries (its caller passes an event post).
EventForm event_time_fields(const Post& post, const LocalZone& zone);

// Reads the editor's texts into an event starting after `now_ms`, checked by Event::validate.
// Errors: the editor's sentences for an unreadable date or time, a time in a daylight-saving
// gap or overlap, a start not in the future and an unreadable duration; then validate()'s.
Result<Event> read_event_form(const EventForm& form, const LocalZone& zone, std::int64_t now_ms);

// Reads the form and submits the event (new) or its edit into the form's channel of the open
// server. On success the calendar selects the event's day, the Events pane comes forward and
// the notice says "Event saved". Errors: read_event_form's and Node::submit_post's.
Status save_event(App& app, Node& node, const EventForm& form);

}  // namespace qv
