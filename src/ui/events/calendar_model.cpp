/*
 * Works out dates, sizes and texts for the events calendar from posts, a time zone and the current
 * time, all passed in by the caller. Local start dates are found once for the whole list, and the
 * row filter then reads them by the post's index, so the dates and the posts must keep the same
 * order. Functions ending in `_into` write to storage the caller owns, and their plain
 * counterparts wrap them.
 */
#include "ui/events/calendar_model.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <ctime>

namespace qv {

MonthGrid month_grid(const LocalDate& first) {
  assert(first.day == 1);
  // The weekday counts from Monday as 0, so it is also the number of days to step back.
  const LocalDate start = add_days(first, -static_cast<std::int64_t>(weekday(first)));
  const std::int64_t span = days_from_date(add_months(first, 1)) - days_from_date(start);
  // Rounds up to whole weeks. A 31-day month starting on a Wednesday spans 2 + 31 = 33 days, and
  // (33 + 6) / 7 gives 5 rows; a 30-day month starting on a Sunday spans 36 and gets 6.
  return MonthGrid{start, std::max(1, static_cast<int>((span + 6) / 7))};
}

bool can_go_to_previous_month(const LocalDate& first) { return first.year >= 2000; }

bool can_go_to_next_month(const LocalDate& first) { return first.year <= 2099; }

float calendar_cell_height(float panel_height, int weeks, bool compact, bool short_mode,
                           bool has_events) {
  const float c = compact ? 48.0f : 39.0f;
  const float m = short_mode ? 22.0f : 24.0f;
  const float r = has_events ? 185.0f : 164.0f;
  const float s = short_mode ? 26.0f : 0.0f;
  // A 300-point panel in short mode with events and 6 weeks gives (300 - 185 + 26) / 6 = 23.5,
  // which lies between the limits 22 and 39. A 400-point panel in normal mode with 5 weeks gives
  // 43 and is cut to 39.
  return std::min(c, std::max(m, (panel_height - r + s) / static_cast<float>(std::max(weeks, 1))));
}

bool calendar_short_mode(float panel_height, bool compact) {
  return panel_height < 310 && !compact;
}

std::optional<EventDate> next_event_date(const std::vector<Post>& posts, std::size_t index,
                                         const LocalZone& zone) {
  for (; index < posts.size(); ++index) {
    if (!posts[index].event) continue;
    // An event whose start the zone cannot convert is passed over like a post without an event.
    if (const auto local = zone.local_at(posts[index].event->start)) {
      return EventDate{index, local->date};
    }
  }
  return std::nullopt;
}

std::vector<std::optional<LocalDate>> event_dates(const std::vector<Post>& posts,
                                                  const LocalZone& zone) {
  std::vector<std::optional<LocalDate>> dates;
  event_dates_into(posts, zone, dates);
  return dates;
}

void event_dates_into(const std::vector<Post>& posts, const LocalZone& zone,
                      std::vector<std::optional<LocalDate>>& dates) {
  // Sets every entry to none first, so skipped posts stay without a date and nothing survives from
  // an earlier call.
  dates.assign(posts.size(), std::nullopt);
  for (auto next = next_event_date(posts, 0, zone); next;
       next = next_event_date(posts, next->index + 1, zone)) {
    dates[next->index] = next->date;
  }
}

bool calendar_row_shown(const Post& post, const std::optional<LocalDate>& date,
                        const std::optional<LocalDate>& selected, std::int64_t now_ms) {
  if (!post.event) return false;
  // A post without a local date never equals a selected day, so it is hidden here, though it can
  // still appear among the upcoming ones.
  if (selected) return date == selected;
  // The duration is in minutes and is widened before the multiplication, which therefore runs in
  // 64 bits. An event is still shown at the exact millisecond it ends.
  return post.event->start + static_cast<std::int64_t>(post.event->duration) * 60'000 >= now_ms;
}

std::vector<std::size_t> calendar_rows(const std::vector<Post>& posts,
                                       const std::vector<std::optional<LocalDate>>& dates,
                                       const std::optional<LocalDate>& selected,
                                       std::int64_t now_ms) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    // A date list shorter than the posts reads as no date instead of running past its end.
    if (calendar_row_shown(posts[i], i < dates.size() ? dates[i] : std::nullopt, selected, now_ms)) {
      rows.push_back(i);
    }
  }
  return rows;
}

std::size_t going_count(const Post& post) {
  return static_cast<std::size_t>(std::count_if(post.rsvps.begin(), post.rsvps.end(), [](const auto& a) {
    return a.second == RsvpAnswer::Going;
  }));
}

std::string event_time_line(const Post& post, const LocalZone& zone) {
  char line[64];
  const std::size_t n = event_time_line_into(post, zone, line, sizeof line);
  return std::string(line, n);
}

std::size_t event_time_line_into(const Post& post, const LocalZone& zone, char* out,
                                 std::size_t size) {
  // Stays empty when there is no event or its start cannot be converted; the line then begins with
  // the separator's blanks.
  char start[24] = "";
  if (post.event) {
    if (const auto local = zone.local_at(post.event->start)) {
      std::tm tm{};
      tm.tm_hour = local->hour;
      tm.tm_min = local->minute;
      std::strftime(start, sizeof start, "%-I:%M %p", &tm);
    }
  }
  const int n = std::snprintf(out, size, "%s   \u00B7   %zu going", start, going_count(post));
  // snprintf returns the length the full text needs, even when it was cut, so the result is
  // limited to what fits before the terminator. `size` must be at least 1.
  return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), size - 1);
}

std::string calendar_heading(const std::optional<LocalDate>& selected) {
  if (!selected) return "UPCOMING";
  return format_date(*selected, "%^a, %^b %-d");
}

}  // namespace qv
