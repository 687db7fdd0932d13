// Clock: where the program reads the time.
//
// Two readings with different jobs: now() is monotonic and measures intervals (timeouts,
// retries); now_ms() is the wall clock in Unix milliseconds and stamps what users see and
// what is stored. The wall clock may jump; never measure an interval with it.
//
// Thread-safety: every Clock here is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace qv {

class Clock {
 public:
  virtual ~Clock();

  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual std::int64_t now_ms() = 0;
};

// Milliseconds since the Unix epoch, truncated; a time before 1970 counts as 0, since a
// device with its clock set that far back has no meaningful date to give.
std::int64_t unix_ms(std::chrono::system_clock::time_point time);

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override;
  std::int64_t now_ms() override;
};

// The process-wide SystemClock.
SystemClock& system_clock();

}  // namespace qv
