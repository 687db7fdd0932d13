/*
 * Prices a control packet by its type and the length of its list, and adds such prices up in a
 * window that opens with the first packet after the last one ended.
 */
#include "node/flood_meter.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <variant>

namespace qv {
namespace {

// An empty list still costs 1. The minimum is taken before narrowing, so a huge size cannot wrap
// to a small cost.
std::uint32_t clamp_cost(std::size_t cost) {
  if (cost == 0) return 1;
  return static_cast<std::uint32_t>(std::min<std::size_t>(cost, kMaxPacketCost));
}

}  // namespace

std::uint32_t packet_cost(const ControlPacket& packet) {
  return std::visit(
      [](const auto& kind) -> std::uint32_t {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ControlPacket::Policy>) {
          return clamp_cost(kind.policy.channels.size() + 1);
        } else if constexpr (std::is_same_v<Kind, ControlPacket::Contacts>) {
          return clamp_cost(kind.cards.size());
        } else if constexpr (std::is_same_v<Kind, ControlPacket::HistoryPage>) {
          return clamp_cost(kind.entries.size());
        } else if constexpr (std::is_same_v<Kind, ControlPacket::SyncChannels>) {
          return clamp_cost(kind.channels.size());
        } else if constexpr (std::is_same_v<Kind, ControlPacket::Action> ||
                             std::is_same_v<Kind, ControlPacket::InviteRequest>) {
          // Nine of these in a window make 1800 and pass; the tenth reaches 2000 and is refused.
          return 200;
        } else if constexpr (std::is_same_v<Kind, ControlPacket::HaveIds> ||
                             std::is_same_v<Kind, ControlPacket::EntryRequest>) {
          // Eight identifiers count as one: 80 cost 11.
          return clamp_cost((kind.ids.size() >> 3) + 1);
        } else {
          return 1;
        }
      },
      packet.value);
}

bool FloodMeter::admit(std::uint32_t cost, std::chrono::steady_clock::time_point now) {
  if (!window_start_ || now - *window_start_ >= kFloodWindow) {
    window_start_ = now;
    count_ = cost;
  } else {
    // Saturates, because a wrapped count would fall below the budget and admit packets again.
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - count_;
    count_ = cost > room ? std::numeric_limits<std::uint32_t>::max() : count_ + cost;
  }
  return count_ < kFloodBudget;
}

}  // namespace qv
