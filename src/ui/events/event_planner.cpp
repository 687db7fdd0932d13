/*
 * Carries an event from the planner's opening values through the typed texts to a submitted post.
 * open_event_planner and event_time_fields both produce an EventForm, the first for a new event
 * and the second for an existing one; save_event turns either back into an Event through
 * read_event_form. Whether `editing` is set decides between a new event and an edit. The App's
 * calendar fields change only after the node has accepted the post.
 */
#include "ui/events/event_planner.h"

#include <cstdio>

#include "model/permissions.h"
#include "ui/dialogs/trim.h"
#include "ui/mod/app.h"

namespace qv {

namespace {

// An optional "+", then decimal digits, at most 65535.
std::optional<std::uint16_t> read_minutes(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Refuses an empty text and a lone "+".
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps `value` far below the 32-bit limit however long the text is.
    // "70000" fails at its fifth digit, while "0" passes and is left to Event::validate.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

PlannerStart planner_start(std::int64_t now_ms, const LocalZone& zone,
                           const std::optional<LocalDate>& day) {
  // At 14:25 this gives 15:25 and so "15:00"; at 23:30 without a `day` it gives tomorrow's date
  // and "00:00".
  const auto later = zone.local_at(now_ms + 3'600'000).value_or(LocalDateTime{});
  const LocalDate date = day.value_or(later.date);
  char time[8];
  if (date == later.date) {
    std::snprintf(time, sizeof time, "%02d:00", later.hour);
  } else {
    std::snprintf(time, sizeof time, "19:00");
  }
  return PlannerStart{format_date(date, "%Y-%m-%d"), time};
}

std::optional<std::uint64_t> planner_channel(const ServerState& server, const PublicKey& self,
                                             std::optional<std::uint64_t> open_text_channel,
                                             Clock& clock) {
  const auto may_plan = [&](const Channel& channel) {
    return channel.kind == ChannelKind::Text &&
           server.policy.policy.can(self, channel, PLAN_EVENTS, clock);
  };
  // An open channel that has no record, is not a text channel or does not allow planning falls
  // through to the list below.
  if (open_text_channel) {
    if (const ChannelRecord* record = server.policy.channel_record(*open_text_channel)) {
      if (may_plan(record->channel)) return record->channel.id;
    }
  }
  for (const ChannelRecord& record : server.policy.channels) {
    if (may_plan(record.channel)) return record.channel.id;
  }
  return std::nullopt;
}

void open_event_planner(App& app, Node& node, std::optional<LocalDate> day) {
  const auto server = node.servers().find(app.open_server);
  std::optional<std::uint64_t> open_text;
  // The open channel is stored with its server, and one belonging to another server is ignored.
  if (app.view.open_channel && app.view.open_channel->first == app.open_server) {
    open_text = app.view.open_channel->second;
  }
  const std::optional<std::uint64_t> channel =
      server == node.servers().end()
          ? std::nullopt
          : planner_channel(server->second, node.device_public_key(), open_text, node.clock());
  if (!channel) {
    app.notify("You can\u2019t plan events in this server");
    return;
  }
  PlannerStart start = planner_start(node.clock().now_ms(), app.zone(), day);
  EventForm form;
  form.date = std::move(start.date);
  form.time = std::move(start.time);
  form.duration = "60";
  form.channel = *channel;
  app.modal = Modal{ModalKind::EventPlanner, std::move(form), false};
}

EventForm event_time_fields(const Post& post, const LocalZone& zone) {
  EventForm form;
  form.channel = post.channel_id;
  form.editing = post.id;
  // A post without an event yields just its channel and id, with the texts empty.
  if (!post.event) return form;
  const Event& event = *post.event;
  form.title = event.title;
  form.details = event.details;
  form.duration = std::to_string(event.duration);
  // These formats must stay the ones read_event_form parses, or an unchanged event could not be
  // saved again. If the start has no local time, both texts stay empty.
  if (const auto local = zone.local_at(event.start)) {
    form.date = format_local(*local, "%Y-%m-%d");
    form.time = format_local(*local, "%H:%M");
  }
  return form;
}

Result<Event> read_event_form(const EventForm& form, const LocalZone& zone, std::int64_t now_ms) {
  // Trims each text before joining them with one space, so " 2030-05-04" and "18:30 " become
  // "2030-05-04 18:30".
  std::string joined(trim_white_space(form.date));
  joined += ' ';
  joined += trim_white_space(form.time);
  const auto local = parse_local_minute(joined);
  if (!local) return fail("Use YYYY-MM-DD and 24-hour time, such as 18:30");
  const LocalInstant instant = zone.instant_of(*local);
  // Where clocks jump from 02:00 to 03:00, 02:30 does not exist; where they go back, one hour
  // occurs twice. Neither names a single instant, so the user has to choose another time.
  if (instant.kind != LocalInstant::Kind::Exact) {
    return fail("That time is ambiguous or missing due to daylight saving. Choose a different time");
  }
  // Applies to edits too: an event that has already started can be saved only with a new future
  // start.
  if (instant.unix_ms <= now_ms) return fail("Choose a future time");
  const auto minutes = read_minutes(trim_white_space(form.duration));
  if (!minutes) return fail("Enter the duration in minutes");
  Event event{std::string(trim_white_space(form.title)), instant.unix_ms, *minutes,
              std::string(trim_white_space(form.details))};
  QV_CHECK(Event::validate(event));
  return event;
}

Status save_event(App& app, Node& node, const EventForm& form) {
  QV_TRY(Event event, read_event_form(form, app.zone(), node.clock().now_ms()));
  // Kept apart because `event` is moved into the body next, and the calendar still needs the
  // start.
  const std::int64_t start = event.start;
  EntryBody body = form.editing ? EntryBody(EntryBody::EventEdit{*form.editing, std::move(event)})
                                : EntryBody(EntryBody::Event{std::move(event)});
  // An error returns here, before the calendar, the panes or the notice are touched.
  QV_CHECK(node.submit_post(app.open_server, form.channel, std::move(body)));
  if (const auto local = app.zone().local_at(start)) {
    app.calendar_day = local->date;
    app.calendar_month = CalendarMonth{local->date.year, local->date.month};
  }
  app.focus_pane(kEventsPane);
  app.notify("Event saved");
  return {};
}

}  // namespace qv
