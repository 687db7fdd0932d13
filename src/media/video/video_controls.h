// VideoControls: the three values the device worker and the video thread share.
//
//   running           cleared by the worker (or by the thread itself) to end the capture loop
//   slot_mask         bit i set: encoder slot i is wanted (video_level.h)
//   keyframe_request  set by the worker when a viewer needs a key frame; the thread takes it
//
// Thread-safety: atomics; each is read and written whole.
#pragma once

#include <atomic>
#include <cstdint>

namespace qv {

struct VideoControls {
  std::atomic<bool> running{true};
  std::atomic<std::uint8_t> slot_mask{0};
  // Set from the start: the first frame of every slot is a key frame.
  std::atomic<bool> keyframe_request{true};
};

}  // namespace qv
