// What the events calendar shows, worked out without drawing: the month's grid of weeks
// (Monday first), the reach of the month buttons, the cells' height, the local dates of the
// events and which events the list below the grid shows.
//
// Thread-safety: pure functions over values (the zone is asked, never changed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/post.h"
#include "platform/local_time.h"

namespace qv {

// The grid of the month whose first day is `first`: the Monday on or before it, and as many
// week rows as it takes to reach the first day of the next month (at least one).
struct MonthGrid {
  LocalDate first_cell;
  int weeks = 1;
};
MonthGrid month_grid(const LocalDate& first);

// The month buttons stop at December 1999 and January 2100, so every date of a grid stays far
// inside what the zone can convert.
bool can_go_to_previous_month(const LocalDate& first);
bool can_go_to_next_month(const LocalDate& first);

// The height of a grid cell: min(c, max(m, (H − r + s) / w)), c 39 (48 compact), m 24 (22 in
// short mode), r 185 with events and 164 without, s 26 in short mode.
float calendar_cell_height(float panel_height, int weeks, bool compact, bool short_mode,
                           bool has_events);
// Short mode: a panel less than 310 points tall outside the compact layout.
bool calendar_short_mode(float panel_height, bool compact);

// The iterator step over event posts: from `index`, skips posts without an event and yields
// the index of the next event and its local start date; none at the end.
struct EventDate {
  std::size_t index = 0;
  LocalDate date;
};
std::optional<EventDate> next_event_date(const std::vector<Post>& posts, std::size_t index,
                                         const LocalZone& zone);
// The local start date of each post, in order (none for a post without an event or whose start
// the zone cannot convert).
std::vector<std::optional<LocalDate>> event_dates(const std::vector<Post>& posts,
                                                  const LocalZone& zone);
// The same into `dates`, reusing its storage.
void event_dates_into(const std::vector<Post>& posts, const LocalZone& zone,
                      std::vector<std::optional<LocalDate>>& dates);

// Whether the list shows the event `post` whose local start date is `date`: with a day
// selected, when it starts that day; otherwise when it is not yet over (start + duration ≥
// now_ms).
bool calendar_row_shown(const Post& post, const std::optional<LocalDate>& date,
                        const std::optional<LocalDate>& selected, std::int64_t now_ms);
// The indexes of the posts the list shows, in order.
std::vector<std::size_t> calendar_rows(const std::vector<Post>& posts,
                                       const std::vector<std::optional<LocalDate>>& dates,
                                       const std::optional<LocalDate>& selected,
                                       std::int64_t now_ms);

// The number of answers that say going.
std::size_t going_count(const Post& post);
// "7:30 PM   ·   2 going".
std::string event_time_line(const Post& post, const LocalZone& zone);
// The same into `out` (cut to fit); returns its length.
std::size_t event_time_line_into(const Post& post, const LocalZone& zone, char* out,
                                 std::size_t size);
// The list heading: "UPCOMING", or the selected day as "%a, %b %-d" in capitals.
std::string calendar_heading(const std::optional<LocalDate>& selected);

}  // namespace qv
