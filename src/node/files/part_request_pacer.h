// PartRequestPacer: how fast we ask one link for file parts.
//
// The sharer meters every packet we send it (flood_meter.h): a link that brings it kFloodBudget
// packets within a second is cut. A fast link could carry that many parts, so a download would
// end our own link half-way. The pacer is a token bucket whose rate plus burst stays well under
// the budget, so that no second of our requests, however the sharer's window falls, comes near
// it, and history, presence and the rest of the link's traffic keep their room beside it.
//
// Thread-safety: a value type, used behind the client's lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "node/flood_meter.h"

namespace qv {

inline constexpr double kPartRequestsPerSecond = 1200;
inline constexpr double kPartRequestBurst = 300;
// Any one second holds at most the burst and a second's refill.
static_assert(kPartRequestsPerSecond + kPartRequestBurst <= 0.75 * kFloodBudget);

class PartRequestPacer {
 public:
  // Spends one request if one is left at `now`.
  bool take(std::chrono::steady_clock::time_point now) {
    if (last_ && now > *last_) {
      const double elapsed = std::chrono::duration<double>(now - *last_).count();
      tokens_ = std::min(kPartRequestBurst, tokens_ + elapsed * kPartRequestsPerSecond);
    }
    if (!last_ || now > *last_) last_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  double tokens_ = kPartRequestBurst;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace qv
