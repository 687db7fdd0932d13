// The calendar's grid, month limits, cell sizes and lists, and the planner's opening values and
// the editor's reading of its texts, under fixed zones (daylight-saving changes included).
#include <gtest/gtest.h>

#include "model/permissions.h"
#include "support/manual_clock.h"
#include "ui/events/calendar_model.h"
#include "ui/events/event_planner.h"

namespace qv {
namespace {

// The zone is a POSIX rule rather than a place name: one hour ahead of UTC in winter and two in
// summer, changing on the last Sundays of March (at 02:00) and October (at 03:00). The dates in
// the tables below depend on it: 29 March and 25 October in 2026, 28 March in 2027.
const LocalZone kBerlin = LocalZone::named("CET-1CEST,M3.5.0,M10.5.0/3");
const LocalZone kUtc = LocalZone::named("UTC0");

// Unix ms of a Berlin local time that exists exactly once.
std::int64_t berlin(int y, unsigned mo, unsigned d, int h, int mi) {
  const LocalInstant at = kBerlin.instant_of({{y, mo, d}, h, mi, 0});
  // Not fatal: a skipped or doubled local time marks the running test as failed, but the value is
  // still returned and the test goes on.
  EXPECT_EQ(at.kind, LocalInstant::Kind::Exact);
  return at.unix_ms;
}

// `id` fills every byte of the post's id, so different numbers give different posts. The title and
// channel 7 are compared literally in the last test.
Post event_post(std::uint8_t id, std::int64_t start, std::uint16_t minutes) {
  Post post;
  post.id.fill(id);
  post.channel_id = 7;
  post.event = Event{"Game night", start, minutes, ""};
  return post;
}

// The first cell is the Monday on or before the 1st, and the rows are the leading days plus the
// month's length, rounded up to whole weeks. March 2026 has 6 leading days, and 6 + 31 = 37 days
// need 6 rows.
TEST(CalendarGrid, WeeksStartOnMondayAndCoverTheMonth) {
  struct Case {
    LocalDate first;
    LocalDate first_cell;
    int weeks;
  };
  const Case cases[] = {
      {{2027, 2, 1}, {2027, 2, 1}, 4},     // a common-year February starting on a Monday
      {{2026, 3, 1}, {2026, 2, 23}, 6},    // 31 days starting on a Sunday
      {{2026, 12, 1}, {2026, 11, 30}, 5},  // the year ends within the last row
      {{2024, 2, 1}, {2024, 1, 29}, 5},    // a leap February
      {{1999, 12, 1}, {1999, 11, 29}, 5},  // the earliest month reachable
      {{2100, 1, 1}, {2099, 12, 28}, 5},   // the latest
  };
  for (const Case& c : cases) {
    const MonthGrid grid = month_grid(c.first);
    EXPECT_EQ(grid.first_cell, c.first_cell) << format_date(c.first, "%B %Y");
    EXPECT_EQ(grid.weeks, c.weeks) << format_date(c.first, "%B %Y");
  }
}

// One month on either side of 2000 to 2099 can still be shown, though the editor refuses a date
// such as 2100-01-01.
TEST(CalendarGrid, MonthButtonsStopAtTheCentury) {
  EXPECT_FALSE(can_go_to_previous_month({1999, 12, 1}));
  EXPECT_TRUE(can_go_to_previous_month({2000, 1, 1}));
  EXPECT_TRUE(can_go_to_next_month({2099, 12, 1}));
  EXPECT_FALSE(can_go_to_next_month({2100, 1, 1}));
}

TEST(CalendarGrid, CellHeights) {
  struct Case {
    float panel;
    int weeks;
    bool compact;
    bool has_events;
    float height;
  };
  // Without events less room is set aside for the list: 38.2 is (355 − 164) / 5, where the row
  // above it subtracts 185.
  const Case cases[] = {
      {800, 5, false, true, 39},   // capped
      {800, 5, true, true, 48},    // capped higher in the compact layout
      {385, 5, false, true, 39},   // (385 − 185) / 5 = 40, capped
      {355, 5, false, false, 38.2f},
      {200, 5, false, true, 22},   // short mode floor
      {200, 6, true, true, 24},    // compact is never short
  };
  for (const Case& c : cases) {
    // The cell height doesn't work out short mode itself, so it has to be computed first, from the
    // same panel height and layout.
    const bool short_mode = calendar_short_mode(c.panel, c.compact);
    EXPECT_FLOAT_EQ(calendar_cell_height(c.panel, c.weeks, c.compact, short_mode, c.has_events),
                    c.height)
        << c.panel << " " << c.weeks;
  }
  // Both sides of the limit: a panel is short below 310, and 310 itself is not.
  EXPECT_TRUE(calendar_short_mode(309, false));
  EXPECT_FALSE(calendar_short_mode(310, false));
  EXPECT_FALSE(calendar_short_mode(200, true));
}

TEST(CalendarLists, UpcomingKeepsRunningEventsAndADayShowsItsOwn) {
  const std::int64_t now = berlin(2026, 7, 10, 18, 0);
  std::vector<Post> posts = {
      event_post(1, now - 3'600'000, 120),             // started an hour ago, runs two hours
      event_post(2, now - 61 * 60'000, 60),            // ended a minute ago
      event_post(3, berlin(2026, 7, 12, 19, 0), 60),   // later
  };
  Post plain;  // a message among the events is skipped
  // Inserted second, the message moves the ended event to index 2 and the later one to 3. The rows
  // expected below are indexes into this list.
  posts.insert(posts.begin() + 1, plain);
  // One entry per post, in the same order, and empty for a post without an event. `calendar_rows`
  // takes both lists and relies on their matching positions.
  const auto dates = event_dates(posts, kBerlin);
  EXPECT_EQ(dates[0], (LocalDate{2026, 7, 10}));
  EXPECT_EQ(dates[1], std::nullopt);
  EXPECT_EQ(dates[2], (LocalDate{2026, 7, 10}));  // still marked though it is over
  // With no day chosen, an event stays until its end and not just its start: the first runs until
  // 19:00, an hour after `now`, while the other ended at 17:59.
  EXPECT_EQ(calendar_rows(posts, dates, std::nullopt, now), (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(calendar_rows(posts, dates, LocalDate{2026, 7, 10}, now),
            (std::vector<std::size_t>{0, 2}));
  // A chosen day without events gives an empty list and doesn't fall back to the upcoming ones.
  EXPECT_TRUE(calendar_rows(posts, dates, LocalDate{2026, 7, 11}, now).empty());
  EXPECT_EQ(calendar_heading(std::nullopt), "UPCOMING");
  EXPECT_EQ(calendar_heading(LocalDate{2026, 3, 2}), "MON, MAR 2");
}

TEST(CalendarLists, ADayIsTheLocalDateUnderTheOffsetOfItsOwnInstant) {
  // 22:30 UTC is 23:30 in Berlin's winter but 00:30 the next day in its summer.
  const std::vector<Post> posts = {
      event_post(1, berlin(2026, 3, 28, 23, 30), 30),  // the evening before clocks go forward
      event_post(2, berlin(2026, 3, 30, 0, 30), 30),   // 22:30 UTC on the 29th, after the change
  };
  // One offset for both posts would fail here: winter's would put the second at 23:30 on the 29th,
  // summer's the first at 00:30 on the 29th.
  const auto dates = event_dates(posts, kBerlin);
  EXPECT_EQ(dates[0], (LocalDate{2026, 3, 28}));
  EXPECT_EQ(dates[1], (LocalDate{2026, 3, 30}));
  const auto utc_dates = event_dates(posts, kUtc);
  EXPECT_EQ(utc_dates[0], (LocalDate{2026, 3, 28}));
  EXPECT_EQ(utc_dates[1], (LocalDate{2026, 3, 29}));
}

TEST(CalendarLists, TheTimeLineCountsGoingAnswersOnly) {
  Post post = event_post(1, berlin(2026, 3, 2, 9, 5), 60);
  PublicKey a, b, c;
  // Answers are kept by key, so the three keys must differ for all three answers to count.
  a.bytes.fill(1), b.bytes.fill(2), c.bytes.fill(3);
  post.rsvps = {{a, RsvpAnswer::Going}, {b, RsvpAnswer::Maybe}, {c, RsvpAnswer::Going}};
  EXPECT_EQ(event_time_line(post, kBerlin), "9:05 AM   \u00B7   2 going");
  post.rsvps.clear();
  EXPECT_EQ(event_time_line(post, kUtc), "8:05 AM   \u00B7   0 going");
}

TEST(EventPlanner, OpensOnTheNextWholeHourOrAtSevenOnAnotherDay) {
  struct Case {
    std::int64_t now;
    std::optional<LocalDate> day;
    const char* date;
    const char* time;
  };
  // The start is an hour from now, cut down to the whole hour: 14:40 gives 15:40, so 15:00. A
  // chosen day gets that time only if it is the date of that later moment. At 23:30 on 3 June it
  // is already the 4th, so choosing the 3rd gives 19:00.
  const Case cases[] = {
      {berlin(2026, 6, 3, 14, 20), std::nullopt, "2026-06-03", "15:00"},
      {berlin(2026, 6, 3, 14, 40), std::nullopt, "2026-06-03", "15:00"},
      {berlin(2026, 6, 3, 23, 30), std::nullopt, "2026-06-04", "00:00"},
      {berlin(2026, 6, 3, 14, 20), LocalDate{2026, 6, 3}, "2026-06-03", "15:00"},
      {berlin(2026, 6, 3, 14, 20), LocalDate{2026, 6, 9}, "2026-06-09", "19:00"},
      {berlin(2026, 6, 3, 23, 30), LocalDate{2026, 6, 3}, "2026-06-03", "19:00"},
      // An hour after 01:30 on the night clocks go forward is 03:30.
      {berlin(2026, 3, 29, 1, 30), std::nullopt, "2026-03-29", "03:00"},
  };
  for (const Case& c : cases) {
    const PlannerStart start = planner_start(c.now, kBerlin, c.day);
    EXPECT_EQ(start.date, c.date) << c.date << " " << c.time;
    EXPECT_EQ(start.time, c.time) << c.date << " " << c.time;
  }
}

TEST(EventPlanner, ChoosesTheOpenTextChannelOrTheFirstThatAllowsPlanning) {
  PublicKey self;
  self.bytes.fill(9);
  ServerState server;
  Policy& policy = server.policy.policy;
  // The owner is another key, so `self` is a plain member whose rights here come from the Everyone
  // role and the channel overrides.
  policy.owner.bytes.fill(1);
  policy.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, VIEW_CHANNELS | PLAN_EVENTS};
  policy.members[self].profile.display_name = "Me";
  const auto channel = [](std::uint64_t id, ChannelKind kind, bool deny) {
    ChannelRecord r;
    r.channel.id = id;
    r.channel.kind = kind;
    r.channel.name = "c";
    if (deny) r.channel.overrides[kEveryoneRole] = ChannelOverride{0, PLAN_EVENTS};
    return r;
  };
  server.policy.channels = {channel(1, ChannelKind::Voice, false), channel(2, ChannelKind::Text, true),
                            channel(3, ChannelKind::Text, false), channel(4, ChannelKind::Text, false)};
  ManualClock clock(1'700'000'000'000);
  // Channel 3 comes earlier and would do as well, so this shows that the open channel is
  // preferred.
  EXPECT_EQ(planner_channel(server, self, 4, clock), 4u);
  EXPECT_EQ(planner_channel(server, self, 2, clock), 3u);   // the open one forbids it
  EXPECT_EQ(planner_channel(server, self, 1, clock), 3u);   // voice channels never
  EXPECT_EQ(planner_channel(server, self, std::nullopt, clock), 3u);
  // `policy` refers into `server`, so the next call sees the change. With no channel left that
  // allows planning, the result is empty.
  policy.roles[kEveryoneRole].permissions = VIEW_CHANNELS;
  EXPECT_EQ(planner_channel(server, self, 4, clock), std::nullopt);
}

TEST(EventEditor, ReadsItsTextsOrSaysWhatIsWrong) {
  const std::int64_t now = berlin(2026, 6, 1, 12, 0);
  struct Case {
    const char* date;
    const char* time;
    const char* duration;
    const char* title;
    std::optional<std::int64_t> start;  // none: refused with `error`
    std::uint16_t minutes;
    const char* error;
  };
  const char* kHint = "Use YYYY-MM-DD and 24-hour time, such as 18:30";
  const char* kDst = "That time is ambiguous or missing due to daylight saving. Choose a different time";
  // Each refused row has a single fault, so the table doesn't fix which message wins when there
  // are several. A start equal to `now` is already too late. 1441 fits in sixteen bits and gets
  // the range message, while 65536 doesn't fit and is treated like text that is no number.
  const Case cases[] = {
      {" 2026-12-27 ", "7:05", "60", "Party", berlin(2026, 12, 27, 7, 5), 60, ""},
      {"2026-12-27", "25:00", "60", "Party", std::nullopt, 0, kHint},
      {"2026/12/27", "10:00", "60", "Party", std::nullopt, 0, kHint},
      {"2027-03-28", "02:30", "60", "Party", std::nullopt, 0, kDst},  // clocks jump over it
      {"2026-10-25", "02:30", "60", "Party", std::nullopt, 0, kDst},  // it happens twice
      {"2026-06-01", "12:00", "60", "Party", std::nullopt, 0, "Choose a future time"},
      {"2026-05-01", "12:00", "60", "Party", std::nullopt, 0, "Choose a future time"},
      {"2026-12-27", "10:00", "+30", "Party", berlin(2026, 12, 27, 10, 0), 30, ""},
      {"2026-12-27", "10:00", "0", "Party", std::nullopt, 0, "Duration must be between 1 and 1440 minutes"},
      {"2026-12-27", "10:00", "1441", "Party", std::nullopt, 0, "Duration must be between 1 and 1440 minutes"},
      {"2026-12-27", "10:00", "65536", "Party", std::nullopt, 0, "Enter the duration in minutes"},
      {"2026-12-27", "10:00", "-5", "Party", std::nullopt, 0, "Enter the duration in minutes"},
      {"2026-12-27", "10:00", "", "Party", std::nullopt, 0, "Enter the duration in minutes"},
      {"2026-12-27", "10:00", "60", "   ", std::nullopt, 0, "Give your event a title of 1\u201380 characters"},
      {"2100-01-01", "10:00", "60", "Party", std::nullopt, 0, "Use a date between 2000 and 2099"},
  };
  for (const Case& c : cases) {
    EventForm form;
    form.date = c.date, form.time = c.time, form.duration = c.duration, form.title = c.title;
    // The blanks around the details must be gone from the event that is read back.
    form.details = "  bring snacks ";
    const auto event = read_event_form(form, kBerlin, now);
    if (c.start) {
      // Fatal, because the lines after it read the event; a failure here also leaves the remaining
      // rows unchecked.
      ASSERT_TRUE(event) << c.date << " " << c.time << ": " << event.error().message;
      EXPECT_EQ(event->start, *c.start);
      EXPECT_EQ(event->duration, c.minutes);
      EXPECT_EQ(event->title, c.title);
      EXPECT_EQ(event->details, "bring snacks");
    } else {
      ASSERT_FALSE(event) << c.date << " " << c.time << " " << c.duration;
      EXPECT_EQ(event.error().message, c.error) << c.date << " " << c.time << " " << c.duration;
    }
  }
}

TEST(EventEditor, FieldsOfAnExistingEventAreItsLocalTimes) {
  Post post = event_post(4, berlin(2026, 3, 2, 9, 5), 90);
  post.event->details = "Bring dice";
  const EventForm form = event_time_fields(post, kBerlin);
  EXPECT_EQ(form.date, "2026-03-02");
  // The hour is padded here, unlike the "9:05 AM" of the time line.
  EXPECT_EQ(form.time, "09:05");
  EXPECT_EQ(form.duration, "90");
  EXPECT_EQ(form.title, "Game night");
  EXPECT_EQ(form.details, "Bring dice");
  EXPECT_EQ(form.channel, 7u);
  // The post's id marks the form as changing an existing event; a form for a new one leaves it
  // empty.
  EXPECT_EQ(form.editing, post.id);
  // Read back, the same texts give the same start.
  EXPECT_EQ(read_event_form(form, kBerlin, 0)->start, post.event->start);
}

}  // namespace
}  // namespace qv
