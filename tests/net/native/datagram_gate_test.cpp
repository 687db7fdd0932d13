#include "net/native/datagram_gate.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// How many of `offered` datagrams, spread evenly over `span` after an idle start, pass.
int passed(DatagramBudget& budget, DatagramBudget::Instant start, std::chrono::microseconds span,
           int offered) {
  int count = 0;
  for (int i = 0; i < offered; ++i) count += budget.take(start + span * i / offered) ? 1 : 0;
  return count;
}

TEST(DatagramBudget, PassesABurstThenTheRate) {
  const DatagramBudget::Instant start{};
  const struct {
    const char* what;
    std::chrono::microseconds span;
    int offered;
    int expected;
  } cases[] = {
      {"a burst at one instant", 0us, 500, kDatagramBurst},
      {"one voice stream for a second", 1'000'000us, 50, 50},
      {"four voice streams for a second", 1'000'000us, 200, 200},
      // The burst, then the rate for the rest of the second.
      {"a flood for a second", 1'000'000us, 10'000, kDatagramBurst + kMaxDatagramsPerSecond},
  };
  for (const auto& c : cases) {
    DatagramBudget budget;
    const int count = passed(budget, start, c.span, c.offered);
    EXPECT_NEAR(count, c.expected, 1) << c.what;
  }
}

TEST(DatagramBudget, AnIdleLinkSavesNoMoreThanABurst) {
  DatagramBudget budget;
  const DatagramBudget::Instant start{};
  EXPECT_TRUE(budget.take(start));
  EXPECT_EQ(passed(budget, start + 3600s, 0us, 1000), kDatagramBurst);
}

TEST(DatagramGate, WantsExactlyTheLastList) {
  PublicKey a, b, c;
  a.bytes.fill(1);
  b.bytes.fill(2);
  c.bytes.fill(3);
  DatagramGate gate;
  EXPECT_FALSE(gate.wanted(a));
  gate.want_from({c, a});
  EXPECT_TRUE(gate.wanted(a));
  EXPECT_FALSE(gate.wanted(b));
  EXPECT_TRUE(gate.wanted(c));
  gate.want_from({});
  EXPECT_FALSE(gate.wanted(a));
}

}  // namespace
}  // namespace qv
