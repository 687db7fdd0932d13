/*
 * Supplies the system's time through SystemClock, and through ManualClock two stored readings that
 * share one mutex.
 */
#include "crypto/clock.h"

namespace qv {

Clock::~Clock() = default;

std::int64_t unix_ms(std::chrono::system_clock::time_point time) {
  // The cast rounds towards zero, so 1.9 ms after the epoch gives 1.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::chrono::steady_clock::time_point SystemClock::now() { return std::chrono::steady_clock::now(); }

std::int64_t SystemClock::now_ms() { return unix_ms(std::chrono::system_clock::now()); }

SystemClock& system_clock() {
  // Built on the first call; the language makes that initialisation safe when several threads
  // arrive at once.
  static SystemClock instance;
  return instance;
}

ManualClock::ManualClock(std::int64_t start_unix_ms) : unix_ms_(start_unix_ms) {}

std::chrono::steady_clock::time_point ManualClock::now() {
  std::lock_guard lock(mutex_);
  return steady_;
}

std::int64_t ManualClock::now_ms() {
  std::lock_guard lock(mutex_);
  return unix_ms_;
}

void ManualClock::advance(std::chrono::milliseconds elapsed) {
  // One lock covers both changes, so no other setter can come between them.
  std::lock_guard lock(mutex_);
  steady_ += elapsed;
  unix_ms_ += elapsed.count();
}

void ManualClock::set_now_ms(std::int64_t wall_unix_ms) {
  std::lock_guard lock(mutex_);
  unix_ms_ = wall_unix_ms;
}

void ManualClock::set_now(std::chrono::steady_clock::time_point time) {
  std::lock_guard lock(mutex_);
  steady_ = time;
}

}  // namespace qv
