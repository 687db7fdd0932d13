// CaptureSink: what the video thread does with every captured frame.
//
// Per frame: take a pending key-frame request (at most one forced key frame per
// kForcedKeyframeSpacing; a request in between waits), tell whether the picture changed (for
// screens and windows, by the BLAKE3 hash of its bytes), offer a small preview now and then,
// and feed every wanted encoder slot that is due. A slot whose bit leaves the mask is dropped
// at the next frame, so an encoding nobody watches costs nothing.
//
// An unchanged picture is encoded once, then again once a second so that a viewer who lost a
// frame catches up; after kStillAfter it counts as still, and the capture loop slows down.
//
// Frames go to the worker on a bounded channel without waiting: when it is full the frame is
// dropped and a key frame is requested, so the viewers recover from the gap.
//
// Thread-safety: used by the video thread only; it shares the controls (atomics) and the
// channels' sending ends with the worker.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "crypto/hash.h"
#include "media/video/encoder_slot.h"
#include "media/video/video_controls.h"
#include "media/video/video_level.h"
#include "media/video/video_frame.h"
#include "net/bounded_queue.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::chrono::milliseconds kForcedKeyframeSpacing{350};
inline constexpr std::chrono::milliseconds kStillAfter{400};
inline constexpr std::chrono::seconds kUnchangedResend{1};
inline constexpr std::chrono::milliseconds kPreviewSpacing{83};
inline constexpr std::uint32_t kPreviewWidth = 640;
inline constexpr std::uint32_t kPreviewHeight = 360;
inline constexpr std::size_t kPreviewChannelCapacity = 1;
inline constexpr std::size_t kFrameChannelCapacity = 12;
inline constexpr std::size_t kErrorChannelCapacity = 1;

struct CaptureSinkSettings {
  std::uint64_t broadcast_id = 0;
  bool detect_changes = true;  // screens and windows
  bool screen_content = true;  // every source but the camera
};

class CaptureSink {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // `clock` outlives the sink; timestamps count from `started`.
  CaptureSink(Clock& clock, Instant started, CaptureSinkSettings settings,
              std::shared_ptr<VideoControls> controls, QueueSender<BgraFrame> previews,
              QueueSender<EncodedFrame> frames);

  // Handles one captured frame. An error ends the capture.
  Status on_frame(const BgraFrame& frame);

  // Whether the picture has not changed for kStillAfter.
  bool still() const { return still_; }
  // The slot's encoder, none while it is empty.
  const EncoderSlot* slot(std::uint8_t index) const {
    return slots_[index] ? &*slots_[index] : nullptr;
  }

 private:
  bool take_forced(Instant now);
  void detect_change(const BgraFrame& frame, Instant now, bool forced, std::uint8_t mask);
  Status offer_preview(const BgraFrame& frame, Instant now);
  Status feed_slot(std::uint8_t index, const BgraFrame& frame, Instant now, bool forced);

  Clock& clock_;
  const Instant started_;
  const CaptureSinkSettings settings_;
  std::shared_ptr<VideoControls> controls_;
  QueueSender<BgraFrame> previews_;
  QueueSender<EncodedFrame> frames_;

  std::array<std::optional<EncoderSlot>, kEncoderSlots> slots_;
  std::array<std::optional<Instant>, kEncoderSlots> last_sent_;
  std::optional<Instant> last_forced_;
  // Change detection.
  std::optional<Bytes32> last_hash_;
  std::uint32_t last_width_ = 0;
  std::uint32_t last_height_ = 0;
  Instant first_seen_{};
  std::optional<Instant> last_new_;
  bool still_ = false;
  std::uint8_t pending_ = 0;
  bool preview_due_ = false;
  std::optional<Instant> last_preview_;
  FrameScaler preview_scaler_;
};

}  // namespace qv
