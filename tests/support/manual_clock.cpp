/*
 * Keeps a monotonic and a wall-clock reading under one mutex, each of which can also be set alone.
 */
#include "support/manual_clock.h"

namespace qv {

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
  std::lock_guard lock(mutex_);
  // Both readings change under one lock: advancing 1500 ms adds 1500 to each, keeping their
  // offset.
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
