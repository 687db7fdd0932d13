#include "ui/events/calendar_model.h"

#include <algorithm>
#include <cassert>

namespace qv {

namespace {

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

MonthGrid month_grid(const LocalDate& first) {
  assert(first.day == 1);
  const LocalDate start = add_days(first, -static_cast<std::int64_t>(weekday(first)));
  const std::int64_t span = days_from_date(add_months(first, 1)) - days_from_date(start);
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
  return std::min(c, std::max(m, (panel_height - r + s) / static_cast<float>(std::max(weeks, 1))));
}

bool calendar_short_mode(float panel_height, bool compact) {
  return panel_height < 310 && !compact;
}

std::optional<EventDate> next_event_date(const std::vector<Post>& posts, std::size_t index,
                                         const LocalZone& zone) {
  for (; index < posts.size(); ++index) {
    if (!posts[index].event) continue;
    if (const auto local = zone.local_at(posts[index].event->start)) {
      return EventDate{index, local->date};
    }
  }
  return std::nullopt;
}

std::vector<std::optional<LocalDate>> event_dates(const std::vector<Post>& posts,
                                                  const LocalZone& zone) {
  std::vector<std::optional<LocalDate>> dates(posts.size());
  for (auto next = next_event_date(posts, 0, zone); next;
       next = next_event_date(posts, next->index + 1, zone)) {
    dates[next->index] = next->date;
  }
  return dates;
}

std::vector<std::size_t> calendar_rows(const std::vector<Post>& posts,
                                       const std::vector<std::optional<LocalDate>>& dates,
                                       const std::optional<LocalDate>& selected,
                                       std::int64_t now_ms) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const auto& event = posts[i].event;
    if (!event) continue;
    if (selected) {
      if (i < dates.size() && dates[i] == selected) rows.push_back(i);
    } else if (event->start + static_cast<std::int64_t>(event->duration) * 60'000 >= now_ms) {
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
  std::string line;
  if (post.event) line = zone.format(post.event->start, "%-I:%M %p").value_or(std::string());
  line += "   \u00B7   ";
  line += std::to_string(going_count(post));
  line += " going";
  return line;
}

std::string calendar_heading(const std::optional<LocalDate>& selected) {
  if (!selected) return "UPCOMING";
  return upper_ascii(format_date(*selected, "%a, %b %-d"));
}

}  // namespace qv
