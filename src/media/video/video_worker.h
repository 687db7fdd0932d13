// VideoWorker: the device worker's handle on the "quorveline-video" thread of one broadcast.
//
// The thread opens the chosen source, hands every captured frame to its CaptureSink and paces
// itself: as fast as the best level any viewer wants (30, 15 or 10 frames a second), 8 with no
// viewer so that a new one gets a picture quickly, at most 10 while the picture is still. It
// shares with the worker only the controls (video_controls.h) and three bounded channels:
// previews (1), encoded frames (12) and the one error text that ended it (1), which begins
// "Video stopped. ".
//
// Dropping the handle clears the running flag and waits for the thread, which ends within one
// frame: nothing the thread uses can go away under it.
//
// Thread-safety: the handle belongs to the worker (behind the client's lock); the thread
// touches only what it was started with.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "media/video/frame_source.h"
#include "media/video/video_controls.h"
#include "media/video/video_frame.h"
#include "net/bounded_queue.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kVideoThreadName = "quorveline-video";
inline constexpr std::uint32_t kTestPatternWidth = 960;
inline constexpr std::uint32_t kTestPatternHeight = 540;

// The loop's frame rate for a slot mask, and for a still picture.
std::uint32_t capture_rate(std::uint8_t slot_mask, bool still);
// How long to sleep after a frame that took `took` at `rate` frames a second.
std::chrono::nanoseconds pacing_delay(std::uint32_t rate, std::chrono::nanoseconds took);

// The test pattern as a source: 960 × 540, one step of motion a frame.
std::unique_ptr<FrameSource> test_pattern_source();

class VideoWorker {
 public:
  ~VideoWorker();
  VideoWorker(const VideoWorker&) = delete;
  VideoWorker& operator=(const VideoWorker&) = delete;

  VideoControls& controls() { return *controls_; }
  QueueReceiver<BgraFrame>& previews() { return previews_; }
  QueueReceiver<EncodedFrame>& frames() { return frames_; }
  QueueReceiver<std::string>& errors() { return errors_; }

  // Clears the running flag and waits for the thread to end.
  void stop();

 private:
  friend Result<std::unique_ptr<VideoWorker>> start_video_worker(CaptureKind, std::uint32_t,
                                                                 std::uint64_t, Clock&,
                                                                 SourceOpener);
  VideoWorker() = default;

  std::shared_ptr<VideoControls> controls_;
  QueueReceiver<BgraFrame> previews_;
  QueueReceiver<EncodedFrame> frames_;
  QueueReceiver<std::string> errors_;
  std::thread thread_;
};

// Starts the thread for the source (`kind`, `id`), stamping `broadcast_id` on every frame;
// `clock` and what `open` needs must outlive the worker. "Couldn’t start video capture" when
// the thread cannot be started.
Result<std::unique_ptr<VideoWorker>> start_video_worker(CaptureKind kind, std::uint32_t id,
                                                        std::uint64_t broadcast_id, Clock& clock,
                                                        SourceOpener open);

}  // namespace qv
