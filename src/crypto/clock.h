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
#include <mutex>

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

// A clock that moves only when told to, for tests.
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
