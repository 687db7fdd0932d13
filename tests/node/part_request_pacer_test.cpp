#include "node/files/part_request_pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

// A downloader that asks as often as it may, every 100 µs for five seconds: no one-second span,
// wherever the sharer's window starts, holds as many requests as its flood meter cuts at, and
// the pace still comes close to the stated rate.
TEST(PartRequestPacerTest, NoSecondOfRequestsReachesTheSharersFloodBudget) {
  PartRequestPacer pacer;
  const Instant start{};
  std::deque<Instant> last_second;
  std::size_t most_in_a_second = 0;
  std::size_t taken = 0;
  for (Instant now = start; now < start + 5s; now += 100us) {
    if (!pacer.take(now)) continue;
    ++taken;
    last_second.push_back(now);
    while (now - last_second.front() >= 1s) last_second.pop_front();
    most_in_a_second = std::max(most_in_a_second, last_second.size());
  }
  EXPECT_LT(most_in_a_second, static_cast<std::size_t>(kFloodBudget));
  EXPECT_LE(most_in_a_second, static_cast<std::size_t>(kPartRequestsPerSecond + kPartRequestBurst));
  EXPECT_GE(taken, static_cast<std::size_t>(5 * kPartRequestsPerSecond));
}

// A clock that stands still (or steps back) spends the burst and then gives nothing more.
TEST(PartRequestPacerTest, AStillClockGivesTheBurstOnly) {
  PartRequestPacer pacer;
  const Instant now = Instant{} + 10s;
  int taken = 0;
  while (pacer.take(now)) ++taken;
  EXPECT_EQ(taken, static_cast<int>(kPartRequestBurst));
  EXPECT_FALSE(pacer.take(now - 1s));
  EXPECT_TRUE(pacer.take(now + 10ms));
}

}  // namespace
}  // namespace qv
