// MediaBudget: how much of a browser's media one session hands the node.
//
// Every voice packet, video frame and key-frame request a browser sends would otherwise take a
// slot of the node's one event queue, which every link shares: a browser sending as fast as it
// can would crowd out everyone's control packets. So each kind passes at a bounded rate with a
// short burst and the rest is dropped where it arrives (a lost media packet is only a glitch):
//   voice               the rate and burst a native link's datagrams get (datagram_gate.h)
//   video frames        kMaxBrowserVideoFramesPerSecond, bursts of kBrowserVideoFrameBurst
//   video bytes         kMaxBrowserVideoBytesPerSecond, bursts of one largest frame
//   key-frame requests  kMaxBrowserKeyFrameRequestsPerSecond
//
// Thread-safety: a plain value owned by one session.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "model/packet_limits.h"
#include "net/native/datagram_gate.h"

namespace qv {

// Twice a fast camera's rate; the byte rate is 64 Mbit/s, far above what a browser encodes.
inline constexpr std::int64_t kMaxBrowserVideoFramesPerSecond = 60;
inline constexpr std::int64_t kBrowserVideoFrameBurst = 30;
inline constexpr std::int64_t kMaxBrowserVideoBytesPerSecond = 8 << 20;
inline constexpr std::int64_t kBrowserVideoByteBurst = kMaxControlPacketBytes;
inline constexpr std::int64_t kMaxBrowserKeyFrameRequestsPerSecond = 10;

// A token bucket: `per_second` on average, at most `burst` at once; full at the first use.
class RateBudget {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  RateBudget(std::int64_t per_second, std::int64_t burst) : per_second_(per_second), burst_(burst) {}

  // Whether `cost` more fit at `now`; they are taken only if so.
  bool take(Instant now, std::int64_t cost = 1);

 private:
  void refill(Instant now);

  // Counted in millionths, so that refilling by the microsecond loses nothing.
  static constexpr std::int64_t kUnit = 1'000'000;
  std::int64_t per_second_;
  std::int64_t burst_;
  std::int64_t budget_ = 0;
  Instant refilled_{};
  bool started_ = false;

  friend struct MediaBudget;
};

struct MediaBudget {
  using Instant = RateBudget::Instant;

  bool take_voice(Instant now) { return voice.take(now); }
  // A frame passes only when both its count and its bytes fit.
  bool take_video(Instant now, std::size_t bytes);
  bool take_key_frame_request(Instant now) { return key_frame_requests.take(now); }

  RateBudget voice{kMaxDatagramsPerSecond, kDatagramBurst};
  RateBudget video_frames{kMaxBrowserVideoFramesPerSecond, kBrowserVideoFrameBurst};
  RateBudget video_bytes{kMaxBrowserVideoBytesPerSecond, kBrowserVideoByteBurst};
  RateBudget key_frame_requests{kMaxBrowserKeyFrameRequestsPerSecond,
                                kMaxBrowserKeyFrameRequestsPerSecond};
};

}  // namespace qv
