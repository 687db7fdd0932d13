/*
 * Checks two sides of the flood meter: what packets cost, and how much cost one meter admits
 * within a one-second window.
 */
#include "node/flood_meter.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

using std::chrono::milliseconds;

TEST(FloodMeterTest, PacketCosts) {
  SignedPolicy policy;
  policy.channels.resize(5);
  ControlPacket::HaveIds ids;
  ids.ids.resize(16);
  ControlPacket::EntryRequest few;
  few.ids.resize(7);
  ControlPacket::SyncChannels huge;
  huge.channels.resize(50'000);
  const struct {
    ControlPacket packet;
    std::uint32_t cost;
  } cases[] = {
      {ControlPacket::Policy{policy}, 6},
      {ControlPacket::Contacts{}, 1},  // an empty list still counts
      {ControlPacket::Action{}, 200},
      {ControlPacket::InviteRequest{}, 200},
      {ids, 3},
      {few, 1},
      {huge, kMaxPacketCost},
      {ControlPacket::Noop{}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(packet_cost(c.packet), c.cost) << c.packet.index();
}

TEST(FloodMeterTest, BudgetIsPerSecondWindow) {
  const auto t0 = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  FloodMeter meter;
  EXPECT_TRUE(meter.admit(1999, t0));
  // The window lasts until 1000 ms, so this still adds to the first one: 1999 + 1 = 2000 is
  // refused, which makes the limit exclusive.
  EXPECT_FALSE(meter.admit(1, t0 + milliseconds(999)));
  FloodMeter fresh;
  EXPECT_TRUE(fresh.admit(1999, t0));
  EXPECT_TRUE(fresh.admit(1999, t0 + milliseconds(1000)));  // a new window starts over
  EXPECT_FALSE(fresh.admit(kMaxPacketCost, t0 + milliseconds(5000)));
  FloodMeter saturating;
  // Refused costs are counted too, and the count sticks at the maximum: four wrapping additions
  // would leave 2^32 - 4 instead.
  for (int i = 0; i < 4; ++i) saturating.admit(std::numeric_limits<std::uint32_t>::max(), t0);
  EXPECT_EQ(saturating.count(), std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace qv
