/*
 * Checks the conversion to Unix milliseconds, the real clock and the manual clock used in tests. A
 * clock gives two readings, now() for measuring spans and now_ms() for the date, and the manual
 * one can set them apart.
 */
#include "platform/clock.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(UnixMs, CountsFromTheEpochAndClampsEarlierTimes) {
  EXPECT_EQ(unix_ms(system_clock::time_point{}), 0);
  EXPECT_EQ(unix_ms(system_clock::time_point{} + milliseconds(1'700'000'000'123)),
            1'700'000'000'123);
  // One millisecond before the epoch gives 0, not -1.
  EXPECT_EQ(unix_ms(system_clock::time_point{} - milliseconds(1)), 0);
  EXPECT_EQ(unix_ms(system_clock::time_point{} - std::chrono::hours(24 * 365)), 0);
}

TEST(SystemClock, ReadsPlausibleTimes) {
  Clock& clock = qv::system_clock();
  EXPECT_GT(clock.now_ms(), 1'577'836'800'000) << "after 2020-01-01";
  const auto before = clock.now();
  // Two readings may be equal, so the test asks just that time does not run backwards.
  EXPECT_LE(before, clock.now());
}

TEST(ManualClock, AdvanceMovesBothReadingsAndSettingMovesOne) {
  ManualClock clock(1'000);
  const auto start = clock.now();

  // Both readings move by the same step: 1,000 becomes 1,250.
  clock.advance(milliseconds(250));
  EXPECT_EQ(clock.now() - start, milliseconds(250));
  EXPECT_EQ(clock.now_ms(), 1'250);

  clock.set_now_ms(50);  // the user moved the date back
  EXPECT_EQ(clock.now_ms(), 50);
  EXPECT_EQ(clock.now() - start, milliseconds(250));

  clock.set_now(start + milliseconds(900));
  EXPECT_EQ(clock.now() - start, milliseconds(900));
  EXPECT_EQ(clock.now_ms(), 50);
}

}  // namespace
}  // namespace qv
