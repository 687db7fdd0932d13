// ManualClock: a clock for tests that moves only when told to.
//
// Thread-safety: safe from any thread; a test may advance it while a worker reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace qv {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_unix_ms = 0);

  std::chrono::steady_clock::time_point now() override;
  std::int64_t now_ms() override;

  // Moves both readings forward together, as real time passing would.
  void advance(std::chrono::milliseconds elapsed);
  // Sets the wall clock alone, as a user changing the device's date would; now() is unmoved.
  void set_now_ms(std::int64_t wall_unix_ms);
  // Sets the monotonic reading alone.
  void set_now(std::chrono::steady_clock::time_point time);

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point steady_;
  std::int64_t unix_ms_;
};

}  // namespace qv
