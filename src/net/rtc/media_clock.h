// The clocks and counters of a browser session's media.
//
// VoiceMediaClock gives each outgoing voice packet its media time in milliseconds since the
// session began. The node sends a packet every 20 ms, but it reaches the session task in bursts;
// stamping each with the time it was written would make the browser's jitter buffer see that
// jitter. So a time within 200 ms of the last one (either side of it) becomes the last + 20 ms,
// a steady cadence; a longer silence, or a clock that ran away from the cadence, starts again
// from the real time.
//
// VideoFrameCounter numbers received video frames for the node (from 1). A frame that does not
// follow on from the one before and is no key frame takes one number extra, so that the node
// sees a gap in the numbers and waits for a key frame; a key frame never shows a gap, since it
// can be decoded on its own.
//
// Thread-safety: plain values owned by one session.
#pragma once

#include <cstdint>
#include <optional>

namespace qv {

inline constexpr std::int64_t kVoiceCadenceMs = 20;
inline constexpr std::int64_t kVoiceCadenceWindowMs = 200;

class VoiceMediaClock {
 public:
  // The media time for a packet written `now_ms` after the session's start.
  std::int64_t next(std::int64_t now_ms);

 private:
  std::optional<std::int64_t> last_ms_;
};

class VideoFrameCounter {
 public:
  // The number of the next received frame.
  std::uint64_t next(bool contiguous, bool key_frame);

 private:
  std::uint64_t counter_ = 0;
};

// RTP timestamps of the two clocks: Opus's 48 kHz, video's 90 kHz (both wrap at 2^32).
std::uint32_t voice_rtp_timestamp(std::int64_t media_ms);
std::uint32_t video_rtp_timestamp(std::int64_t media_us);

}  // namespace qv
