#include "net/rtc/media_budget.h"

#include <algorithm>

namespace qv {

void RateBudget::refill(Instant now) {
  if (!started_) {
    started_ = true;
    refilled_ = now;
    budget_ = burst_ * kUnit;
    return;
  }
  if (now <= refilled_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - refilled_);
  // A second's refill is the most that can matter: the budget never holds more than a burst
  // (and the product stays far inside 64 bits).
  const std::int64_t micros = std::min<std::int64_t>(elapsed.count(), 1'000'000);
  budget_ = std::min(budget_ + micros * per_second_, burst_ * kUnit);
  refilled_ = now;
}

bool RateBudget::take(Instant now, std::int64_t cost) {
  refill(now);
  if (budget_ < cost * kUnit) return false;
  budget_ -= cost * kUnit;
  return true;
}

bool MediaBudget::take_video(Instant now, std::size_t bytes) {
  const auto cost = static_cast<std::int64_t>(std::min<std::size_t>(bytes, kBrowserVideoByteBurst));
  video_frames.refill(now);
  video_bytes.refill(now);
  if (video_frames.budget_ < RateBudget::kUnit || video_bytes.budget_ < cost * RateBudget::kUnit) {
    return false;
  }
  video_frames.budget_ -= RateBudget::kUnit;
  video_bytes.budget_ -= cost * RateBudget::kUnit;
  return true;
}

}  // namespace qv
