/*
 * Looks at the calendar at intervals and pushes one notice per upcoming event, using the steady
 * clock for the interval and the wall clock for event times.
 */
#include "node/calendar_notices.h"

#include <string>
#include <vector>

#include "store/post_queries.h"

namespace qv {

// Each event told once: "Crew · Film night starts in 3 min", or "starts now" once it has begun.
Status CalendarNotices::announce(Instant now) {
  if (now < next_check_) return {};
  // Set before the query, so a failed look also waits out the interval.
  next_check_ = now + kCalendarCheckInterval;
  const std::int64_t wall = context_.clock.now_ms();
  std::erase_if(announced_, [&](const auto& event) { return event.second < wall; });
  QV_TRY(std::vector<CalendarEvent> events,
         calendar(context_.store, wall, wall + kCalendarLookAheadMs));
  for (const CalendarEvent& event : events) {
    if (!event.post.event || announced_.count(event.post.id) != 0) continue;
    const auto server = context_.servers.find(event.server);
    if (server == context_.servers.end()) continue;
    // Events skipped here are not marked as told, so one that becomes viewable before a later look
    // can still be announced.
    if (!server->second.policy.can_in_channel(context_.device_public_key(),
                                              event.post.channel_id, VIEW_CHANNELS,
                                              context_.clock)) {
      continue;
    }
    const Event& details = *event.post.event;
    announced_[event.post.id] = details.start + std::int64_t{details.duration} * 60'000;
    std::string when = "now";
    if (details.start > wall) {
      // Rounds up to whole minutes: 125,000 ms left gives 184,999 / 60,000 = 3.
      when = "in " + std::to_string((details.start - wall + 59'999) / 60'000) + " min";
    }
    context_.notices.push_owned(server->second.policy.policy.name + " \u00B7 " + details.title +
                                " starts " + when);
  }
  return {};
}

}  // namespace qv
