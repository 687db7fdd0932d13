/*
 * Reads the system's steady clock for intervals and its wall clock as Unix milliseconds.
 */
#include "platform/clock.h"

namespace qv {

Clock::~Clock() = default;

std::int64_t unix_ms(std::chrono::system_clock::time_point time) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // A time before 1970 becomes 0, so the result is never negative.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::chrono::steady_clock::time_point SystemClock::now() { return std::chrono::steady_clock::now(); }

std::int64_t SystemClock::now_ms() { return unix_ms(std::chrono::system_clock::now()); }

SystemClock& system_clock() {
  static SystemClock instance;
  return instance;
}

}  // namespace qv
