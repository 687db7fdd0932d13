/*
 * Converts between Unix instants, calendar dates and text. Date arithmetic goes through a day
 * count from 1970-01-01, so adding days or finding a weekday is plain integer work with no zone.
 * Zone questions go through with_zone, which holds one mutex while it points TZ at the wanted zone
 * and lets localtime_r answer. The way back from local fields to an instant is a search:
 * instant_of tries nearby offsets and keeps those that reproduce the fields.
 */
#include "platform/local_time.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace qv {

namespace {

// Rounds towards minus infinity where / truncates towards zero: -1 / 1000 gives -1 here, not 0.
// Instants before 1970 and dates before year 0 rely on this; b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::tm tm_of(const LocalDateTime& value) {
  std::tm tm{};
  tm.tm_year = value.date.year - 1900;
  tm.tm_mon = static_cast<int>(value.date.month) - 1;
  tm.tm_mday = static_cast<int>(value.date.day);
  tm.tm_hour = value.hour;
  tm.tm_min = value.minute;
  tm.tm_sec = value.second;
  tm.tm_wday = static_cast<int>((weekday(value.date) + 1) % 7);  // tm counts from Sunday
  tm.tm_yday = static_cast<int>(days_from_date(value.date) -
                                days_from_date(LocalDate{value.date.year, 1, 1}));
  // Negative means unknown: with no zone attached, nothing here can tell whether daylight time
  // applies.
  tm.tm_isdst = -1;
  return tm;
}

std::string strftime_of(const std::tm& tm, const char* format) {
  char buffer[128];
  // strftime returns 0 when the text and its terminator do not fit, so an overlong result becomes
  // an empty string.
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

// The C library's one zone, switched to the zone a call asks for. `applied` mirrors TZ: none
// while it is unset.
struct ZoneState {
  // Guards the fields below and also the process's TZ, which they track.
  std::mutex mutex;
  bool captured = false;
  std::optional<std::string> original;
  std::optional<std::string> applied;
};

ZoneState& zone_state() {
  static ZoneState state;
  return state;
}

// Must run before the first apply_zone, while TZ still holds the process's own value; later calls
// change nothing.
void capture(ZoneState& state) {
  if (state.captured) return;
  if (const char* tz = std::getenv("TZ")) state.original = tz;
  state.applied = state.original;
  state.captured = true;
  tzset();
}

void apply_zone(ZoneState& state, const std::optional<std::string>& tz) {
  if (state.applied == tz) return;
  if (tz) {
    setenv("TZ", tz->c_str(), 1);
  } else {
    // Unset, not set to empty: the C library reads an empty TZ as UTC rather than the system's
    // setting.
    unsetenv("TZ");
  }
  state.applied = tz;
  // localtime_r is not required to reread TZ, so each change needs this call.
  tzset();
}

// Runs `f` with the C library set to `zone`.
template <class F>
auto with_zone(const LocalZone& zone, F&& f) {
  ZoneState& state = zone_state();
  std::lock_guard lock(state.mutex);
  capture(state);
  apply_zone(state, zone.is_system() ? state.original : std::optional<std::string>(zone.name()));
  // Runs under a non-recursive mutex, so f must not call a LocalZone method that comes back here.
  return f();
}

std::optional<std::tm> local_tm(std::int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(floor_div(unix_ms, 1000));
  std::tm tm{};
  if (localtime_r(&seconds, &tm) == nullptr) return std::nullopt;
  return tm;
}

LocalDateTime from_tm(const std::tm& tm) {
  return LocalDateTime{LocalDate{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                 static_cast<unsigned>(tm.tm_mday)},
                       tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(int year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Also keeps the table index below in range.
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// The civil-date algorithms count eras of 400 years from 0000-03-01.
std::int64_t days_from_date(const LocalDate& date) {
  // Years start in March, putting the leap day last; January and February belong to the year
  // before.
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
  // for May.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the count at 1970-01-01: era 4 gives 584388, doe is
  // 135080, and the result is 0.
  return era * 146097 + doe - 719468;
}

LocalDate date_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term keeps the era's final day,
  // 146096, in year 399 instead of 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula: doy 31 gives mp 1, April, and then day 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return LocalDate{static_cast<int>(year), month, day};
}

unsigned weekday(const LocalDate& date) {
  // 1970-01-01 was a Thursday (3 counting from Monday).
  const std::int64_t d = days_from_date(date) + 3;
  // A floored remainder keeps earlier dates in 0 to 6: 1969-12-28 gives d = -1, hence 6, Sunday.
  return static_cast<unsigned>(d - floor_div(d, 7) * 7);
}

LocalDate add_days(const LocalDate& date, std::int64_t days) {
  return date_from_days(days_from_date(date) + days);
}

LocalDate add_months(const LocalDate& date, int months) {
  // Counts months from year 0, so year borrows work out: January 2024 minus one is 24287, which
  // splits into 2023 and month 12.
  const std::int64_t index = static_cast<std::int64_t>(date.year) * 12 + (date.month - 1) + months;
  return LocalDate{static_cast<int>(floor_div(index, 12)),
                   static_cast<unsigned>(index - floor_div(index, 12) * 12 + 1), 1};
}

bool is_valid(const LocalDateTime& value) {
  return value.date.month >= 1 && value.date.month <= 12 && value.date.day >= 1 &&
         value.date.day <= days_in_month(value.date.year, value.date.month) && value.hour >= 0 &&
         value.hour <= 23 && value.minute >= 0 && value.minute <= 59 && value.second >= 0 &&
         value.second <= 59;
}

std::string format_local(const LocalDateTime& value, const char* format) {
  return strftime_of(tm_of(value), format);
}

std::string format_date(const LocalDate& date, const char* format) {
  return format_local(LocalDateTime{date, 0, 0, 0}, format);
}

std::optional<LocalDateTime> parse_local_minute(std::string_view text) {
  std::size_t at = 0;
  // Stops at max_digits, which also bounds the value; a surplus digit stays unread and fails the
  // next literal or the end check.
  const auto number = [&](std::size_t min_digits, std::size_t max_digits) -> std::optional<int> {
    std::size_t digits = 0;
    int value = 0;
    while (at < text.size() && digits < max_digits && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + (text[at] - '0');
      ++at, ++digits;
    }
    if (digits < min_digits) return std::nullopt;
    return value;
  };
  const auto literal = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  const auto year = number(4, 4);
  if (!year || !literal('-')) return std::nullopt;
  const auto month = number(1, 2);
  if (!month || !literal('-')) return std::nullopt;
  const auto day = number(1, 2);
  if (!day || !literal(' ')) return std::nullopt;
  const auto hour = number(1, 2);
  if (!hour || !literal(':')) return std::nullopt;
  const auto minute = number(1, 2);
  if (!minute || at != text.size()) return std::nullopt;
  const LocalDateTime value{
      LocalDate{*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)}, *hour, *minute,
      0};
  if (!is_valid(value)) return std::nullopt;
  return value;
}

LocalZone LocalZone::system() { return LocalZone(std::string(), true); }

LocalZone LocalZone::named(std::string tz) { return LocalZone(std::move(tz), false); }

std::optional<LocalDateTime> LocalZone::local_at(std::int64_t unix_ms) const {
  const auto tm = with_zone(*this, [&] { return local_tm(unix_ms); });
  if (!tm) return std::nullopt;
  return from_tm(*tm);
}

std::int64_t LocalZone::offset_at(std::int64_t unix_ms) const {
  const auto tm = with_zone(*this, [&] { return local_tm(unix_ms); });
  return tm ? tm->tm_gmtoff : 0;
}

LocalInstant LocalZone::instant_of(const LocalDateTime& value) const {
  if (!is_valid(value)) return {LocalInstant::Kind::Missing, 0};
  // The fields read as if they were UTC; the real instant is that minus the offset in force
  // then. Any offset in force within a day of it is a candidate; a candidate counts when the
  // zone maps it back to the same fields.
  const std::int64_t as_utc = days_from_date(value.date) * 86400 + value.hour * 3600 +
                              value.minute * 60 + value.second;
  std::optional<std::int64_t> found[3];
  int count = 0;
  // One lock covers all probes, hence local_tm rather than local_at, which would lock again.
  with_zone(*this, [&] {
    for (const std::int64_t probe : {as_utc - 86400, as_utc, as_utc + 86400}) {
      const auto tm = local_tm(probe * 1000);
      if (!tm) continue;
      const std::int64_t candidate = as_utc - tm->tm_gmtoff;
      const auto back = local_tm(candidate * 1000);
      // When clocks jump from 02:00 to 03:00, 02:30 yields candidates reading 03:30 and 01:30, so
      // neither counts. When they go back from 03:00 to 02:00, both offsets reproduce 02:30.
      if (!back || from_tm(*back) != value) continue;
      bool known = false;
      // Away from a transition the probes share an offset and give the same candidate, which must
      // count once.
      for (int i = 0; i < count; ++i) known = known || *found[i] == candidate;
      if (!known) found[count++] = candidate;
    }
    return 0;
  });
  if (count == 0) return {LocalInstant::Kind::Missing, 0};
  if (count > 1) return {LocalInstant::Kind::Ambiguous, 0};
  return {LocalInstant::Kind::Exact, *found[0] * 1000};
}

std::optional<std::string> LocalZone::format(std::int64_t unix_ms, const char* format) const {
  const auto tm = with_zone(*this, [&] { return local_tm(unix_ms); });
  if (!tm) return std::nullopt;
  // Uses the tm from localtime_r, not tm_of, so the offset and daylight flag are kept.
  return strftime_of(*tm, format);
}

}  // namespace qv
