/*
 * Turns write times and frame arrivals into evenly spaced media times, gapped frame numbers and
 * wrapping RTP timestamps.
 */
#include "net/rtc/media_clock.h"

namespace qv {

std::int64_t VoiceMediaClock::next(std::int64_t now_ms) {
  std::int64_t time = now_ms;
  if (last_ms_) {
    const std::int64_t apart = now_ms > *last_ms_ ? now_ms - *last_ms_ : *last_ms_ - now_ms;
    // With a last time of 100, a call at 103 gives 120, while one at 300, exactly 200 away, keeps
    // 300.
    if (apart < kVoiceCadenceWindowMs) time = *last_ms_ + kVoiceCadenceMs;
  }
  last_ms_ = time;
  return time;
}

std::uint64_t VideoFrameCounter::next(bool contiguous, bool key_frame) {
  if (!contiguous && !key_frame) ++counter_;
  return ++counter_;
}

std::uint32_t voice_rtp_timestamp(std::int64_t media_ms) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(media_ms) * 48);
}

std::uint32_t video_rtp_timestamp(std::int64_t media_us) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(media_us) * 9 / 100);
}

}  // namespace qv
