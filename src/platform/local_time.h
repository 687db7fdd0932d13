// Local dates and times: the calendar arithmetic of the proleptic Gregorian calendar, and a
// time zone that turns Unix instants into local dates and times and back by the C library's
// rules (the process's zone, or a named one).
//
// A LocalZone is a value: the system zone, or a zone named the way the TZ variable names one
// ("Europe/Berlin", or a rule such as "CET-1CEST,M3.5.0,M10.5.0/3"). The C library keeps one
// zone per process, so a zone is applied to it for the length of each call, under one mutex.
// Using a named zone changes the process's TZ while a call runs: named zones are for tests,
// which pin the zone this way; the program itself only uses the system zone.
//
// Thread-safety: the date arithmetic is pure; LocalZone calls may come from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct LocalDate {
  int year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to the month's length

  friend auto operator<=>(const LocalDate&, const LocalDate&) = default;
};

struct LocalDateTime {
  LocalDate date;
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59

  friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;
};

// --- Calendar arithmetic (no zone) ---

bool is_leap_year(int year);
unsigned days_in_month(int year, unsigned month);
// Days since 1970-01-01 (negative before), and back.
std::int64_t days_from_date(const LocalDate& date);
LocalDate date_from_days(std::int64_t days);
// 0 Monday to 6 Sunday.
unsigned weekday(const LocalDate& date);
LocalDate add_days(const LocalDate& date, std::int64_t days);
// The first day of the month `months` after the month of `date` (negative: before).
LocalDate add_months(const LocalDate& date, int months);
// Whether the fields name a real date and time (month 1 to 12, a day of that month, 00:00:00
// to 23:59:59).
bool is_valid(const LocalDateTime& value);

// strftime over a date and time with no zone attached (the weekday and day of the year are
// derived from the date). The glibc flag "-" removes padding ("%-d", "%-I"). Texts are the C
// locale's, as the program never switches locales.
std::string format_local(const LocalDateTime& value, const char* format);
std::string format_date(const LocalDate& date, const char* format);

// Reads "%Y-%m-%d %H:%M" strictly: a four-digit year, one or two digits for the other fields,
// and a real date and time; anything else is none.
std::optional<LocalDateTime> parse_local_minute(std::string_view text);

// --- A time zone ---

// How a local date and time maps to instants.
struct LocalInstant {
  enum class Kind : std::uint8_t { Exact, Missing, Ambiguous };
  Kind kind = Kind::Exact;
  std::int64_t unix_ms = 0;  // meaningful for Exact only
};

class LocalZone {
 public:
  // The process's zone (the TZ variable as it was when first asked, or the system's setting).
  static LocalZone system();
  // The zone `tz` names, read by the C library's rules.
  static LocalZone named(std::string tz);

  // The local date and time at `unix_ms` (milliseconds dropped, rounded towards the past), or
  // none when the C library cannot represent it.
  std::optional<LocalDateTime> local_at(std::int64_t unix_ms) const;
  // The local offset from UTC at `unix_ms`, in seconds (0 when the instant is out of range).
  std::int64_t offset_at(std::int64_t unix_ms) const;
  // The instant the local time names: Missing inside a gap (clocks jumped over it), Ambiguous
  // inside an overlap (clocks went back over it) and for a value that is not a real date and
  // time as Missing too.
  LocalInstant instant_of(const LocalDateTime& value) const;
  // strftime of the local time at `unix_ms`; none when it cannot be represented.
  std::optional<std::string> format(std::int64_t unix_ms, const char* format) const;

  const std::string& name() const { return tz_; }
  bool is_system() const { return system_; }

 private:
  LocalZone(std::string tz, bool system) : tz_(std::move(tz)), system_(system) {}
  std::string tz_;
  bool system_ = true;
};

}  // namespace qv
