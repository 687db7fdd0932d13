/*
 * Checks calendar arithmetic, text formatting and parsing, and the conversion between UTC instants
 * and local times with daylight saving. Dates are tested as day counts from 1 January 1970, then
 * combined with a zone to go from milliseconds to local time and back. The way back can fail to
 * give one instant, so its result carries a kind beside the value. Expected numbers are fixed,
 * except where the machine's own zone is involved.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Zones as rules, so the tests need no zone database: central Europe and the US east coast.
const LocalZone kBerlin = LocalZone::named("CET-1CEST,M3.5.0,M10.5.0/3");
// POSIX rules count hours west of Greenwich as positive, so EST5 is UTC-5 and CET-1 is UTC+1.
// M3.2.0 is the second Sunday of March and M3.5.0 the last one; a change happens at 02:00 local
// time unless a suffix such as /3 says otherwise.
const LocalZone kNewYork = LocalZone::named("EST5EDT,M3.2.0,M11.1.0");

LocalDateTime at(int y, unsigned mo, unsigned d, int h, int mi) {
  return LocalDateTime{LocalDate{y, mo, d}, h, mi, 0};
}

TEST(CalendarArithmetic, DaysWeekdaysAndMonthLengths) {
  struct Case {
    LocalDate date;
    std::int64_t days;
    unsigned weekday;  // 0 Monday
  };
  // Day 0 was a Thursday, so the weekday is (days + 3) mod 7: 11016 gives 1, a Tuesday, and -1
  // gives 2, a Wednesday. The negative row catches division that rounds towards zero.
  const Case cases[] = {
      {{1970, 1, 1}, 0, 3},        {{1969, 12, 31}, -1, 2},    {{2000, 2, 29}, 11016, 1},
      {{2026, 2, 2}, 20486, 0},    {{2026, 12, 31}, 20818, 3}, {{2100, 1, 1}, 47482, 4},
      {{1999, 12, 1}, 10926, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(days_from_date(c.date), c.days) << format_date(c.date, "%Y-%m-%d");
    EXPECT_EQ(date_from_days(c.days), c.date) << c.days;
    EXPECT_EQ(weekday(c.date), c.weekday) << format_date(c.date, "%Y-%m-%d");
  }
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  // 2100 divides by 100 but not by 400, so it is no leap year; 2000 is one.
  EXPECT_EQ(days_in_month(2100, 2), 28u);
  EXPECT_EQ(days_in_month(2000, 2), 29u);
  EXPECT_EQ(days_in_month(2026, 4), 30u);
  // The result is the first of the month, so day 31 never has to fit a shorter month. May plus 14
  // is month 19, which becomes July of the next year.
  EXPECT_EQ(add_months({2026, 1, 31}, -1), (LocalDate{2025, 12, 1}));
  EXPECT_EQ(add_months({2099, 12, 1}, 1), (LocalDate{2100, 1, 1}));
  EXPECT_EQ(add_months({2026, 5, 17}, 14), (LocalDate{2027, 7, 1}));
  EXPECT_EQ(add_days({2026, 2, 28}, 1), (LocalDate{2026, 3, 1}));
}

TEST(CalendarArithmetic, FormatsWithoutPadding) {
  const LocalDateTime t = at(2026, 3, 2, 9, 5);
  EXPECT_EQ(format_local(t, "%-I:%M %p"), "9:05 AM");
  EXPECT_EQ(format_local(t, "%a, %b %-d"), "Mon, Mar 2");
  EXPECT_EQ(format_local(t, "%B %Y"), "March 2026");
  EXPECT_EQ(format_local(t, "%Y-%m-%d"), "2026-03-02");
  EXPECT_EQ(format_local(t, "%H:%M"), "09:05");
  // Hour 0 reads as 12 on a twelve-hour clock.
  EXPECT_EQ(format_local(at(2026, 12, 27, 0, 30), "%-I:%M %p"), "12:30 AM");
}

TEST(CalendarArithmetic, ReadsDateAndMinuteStrictly) {
  EXPECT_EQ(parse_local_minute("2026-12-27 7:05"), at(2026, 12, 27, 7, 5));
  EXPECT_EQ(parse_local_minute("2026-1-2 18:30"), at(2026, 1, 2, 18, 30));
  // Single-digit months, days and hours pass above, but a short year, a doubled or trailing space
  // and a T separator do not.
  for (const char* bad : {"2026-12-27 25:00", "2026-02-29 10:00", "2026-13-01 10:00",
                          "26-12-27 10:00", "2026-12-27  10:00", "2026-12-27 10:00 ",
                          "2026-12-27T10:00", "2026-12-27 10:60", "2026-12-27 10", ""}) {
    EXPECT_FALSE(parse_local_minute(bad)) << bad;
  }
}

TEST(LocalZone, OffsetsFollowDaylightSaving) {
  EXPECT_EQ(kBerlin.offset_at(1'782'900'000'000), 7200);  // 2026-07-01 10:00 UTC
  EXPECT_EQ(kBerlin.offset_at(1'767'225'600'000), 3600);  // 2026-01-01 00:00 UTC
  EXPECT_EQ(kNewYork.offset_at(1'782'900'000'000), -4 * 3600);
  EXPECT_EQ(kBerlin.local_at(1'782'900'000'000), at(2026, 7, 1, 12, 0));
  EXPECT_EQ(kNewYork.local_at(1'782'900'000'000), at(2026, 7, 1, 6, 0));
  // Before the epoch, a local time rounds towards the past.
  EXPECT_EQ(LocalZone::named("UTC0").local_at(-1), (LocalDateTime{{1969, 12, 31}, 23, 59, 59}));
  EXPECT_EQ(kBerlin.format(1'782'900'000'000, "%-I:%M %p"), "12:00 PM");
}

// A clock change skips or repeats an hour, so the kind says whether the local time names one
// instant.
TEST(LocalZone, LocalTimesInGapsAndOverlapsHaveNoSingleInstant) {
  struct Case {
    const LocalZone* zone;
    LocalDateTime local;
    LocalInstant::Kind kind;
    std::int64_t unix_ms;
  };
  // 03:00 on 29 March is 01:00 UTC. On 25 October, 01:30 is still UTC+2 and 03:30 is UTC+1, so
  // these rows lie three hours apart, not two.
  const Case cases[] = {
      {&kBerlin, at(2026, 7, 1, 12, 0), LocalInstant::Kind::Exact, 1'782'900'000'000},
      // Spring forward: 02:00 to 02:59 on 29 March do not exist; 01:59 and 03:00 do.
      {&kBerlin, at(2026, 3, 29, 2, 30), LocalInstant::Kind::Missing, 0},
      {&kBerlin, at(2026, 3, 29, 2, 0), LocalInstant::Kind::Missing, 0},
      {&kBerlin, at(2026, 3, 29, 3, 0), LocalInstant::Kind::Exact, 1'774'746'000'000},
      // Fall back: 02:00 to 02:59 on 25 October happen twice.
      {&kBerlin, at(2026, 10, 25, 2, 30), LocalInstant::Kind::Ambiguous, 0},
      {&kBerlin, at(2026, 10, 25, 1, 30), LocalInstant::Kind::Exact, 1'792'884'600'000},
      {&kBerlin, at(2026, 10, 25, 3, 30), LocalInstant::Kind::Exact, 1'792'895'400'000},
      {&kNewYork, at(2026, 3, 8, 2, 15), LocalInstant::Kind::Missing, 0},
      {&kNewYork, at(2026, 11, 1, 1, 15), LocalInstant::Kind::Ambiguous, 0},
      {&kBerlin, at(2026, 2, 30, 10, 0), LocalInstant::Kind::Missing, 0},
  };
  for (const Case& c : cases) {
    const LocalInstant got = c.zone->instant_of(c.local);
    EXPECT_EQ(got.kind, c.kind) << format_local(c.local, "%Y-%m-%d %H:%M") << " " << c.zone->name();
    // Only an Exact result has an instant to compare; the 0 in the other rows is not checked.
    if (c.kind == LocalInstant::Kind::Exact) {
      EXPECT_EQ(got.unix_ms, c.unix_ms);
    }
  }
}

TEST(LocalZone, SwitchingZonesLeavesTheSystemZoneAsItWas) {
  const LocalZone system = LocalZone::system();
  // The machine's zone is unknown here, so the offset is compared with itself before and after
  // Berlin is used.
  const auto before = system.offset_at(1'782'900'000'000);
  EXPECT_EQ(kBerlin.offset_at(1'782'900'000'000), 7200);
  EXPECT_EQ(system.offset_at(1'782'900'000'000), before);
}

}  // namespace
}  // namespace qv
