// FloodMeter: how much a peer may make us work per second.
//
// Every packet that arrives on a link has a cost, roughly the number of records it makes us
// look at: a list counts its elements, a policy its channel records, a management request a
// flat 200 because applying one signs a whole new policy. The meter adds up the costs within a
// one-second window; a link that reaches kFloodBudget in one window is cut, because no honest
// device sends that much in a second and a dishonest one would otherwise keep our worker busy
// for as long as it liked. A single packet costs at most kMaxPacketCost, so one packet large
// enough is cut on its own, even as the first of its window.
//
// Thread-safety: a value type owned by one link record, used under the node's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "model/control_packet.h"

namespace qv {

inline constexpr std::uint32_t kFloodBudget = 2000;
inline constexpr std::uint32_t kMaxPacketCost = 2001;
inline constexpr std::chrono::seconds kFloodWindow{1};

// What one packet counts for, from 1 to kMaxPacketCost.
std::uint32_t packet_cost(const ControlPacket& packet);

class FloodMeter {
 public:
  // Counts a packet of cost `cost` arriving at `now`. False when the link has now used its
  // budget and must be dropped.
  bool admit(std::uint32_t cost, std::chrono::steady_clock::time_point now);

  std::uint32_t count() const { return count_; }

 private:
  std::optional<std::chrono::steady_clock::time_point> window_start_;
  std::uint32_t count_ = 0;
};

}  // namespace qv
