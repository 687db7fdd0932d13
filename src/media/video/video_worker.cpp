/*
 * Runs one capture source on a thread of its own and passes its output back through bounded
 * queues. start_video_worker gives the worker the receiving ends and the thread the sending ends,
 * and both share one VideoControls. The thread opens the source, then capture_loop captures, feeds
 * the sink and sleeps until running is cleared or a step fails. stop clears that flag and waits
 * for the thread.
 */
#include "media/video/video_worker.h"

#include <system_error>
#include <utility>

#include "media/video/capture_sink.h"
#include "media/video/test_pattern.h"
#include "media/video/video_level.h"
#include "platform/thread_name.h"

namespace qv {
namespace {

// Frames a second while no encoder slot is wanted, a period of 125 ms.
constexpr std::uint32_t kIdleRate = 8;
constexpr std::uint32_t kStillRate = 10;

class TestPatternSource final : public FrameSource {
 public:
  Status capture(BgraFrame& out) override {
    test_pattern(kTestPatternWidth, kTestPatternHeight, counter_++, out);
    return {};
  }

 private:
  // Goes up once per capture, so the pattern's speed follows the capture rate, not the clock.
  std::uint64_t counter_ = 0;
};

struct ThreadStart {
  CaptureKind kind;
  std::uint32_t id;
  std::uint64_t broadcast_id;
  // Borrowed: the clock must outlive the thread, which the worker joins at the latest in its
  // destructor.
  Clock* clock;
  SourceOpener open;
  std::shared_ptr<VideoControls> controls;
  QueueSender<BgraFrame> previews;
  QueueSender<EncodedFrame> frames;
  QueueSender<std::string> errors;
};

Status capture_loop(ThreadStart& start, FrameSource& source, CaptureSink& sink) {
  BgraFrame frame;
  // The flag is read once per round, so stop waits for the current capture and its sleep to end.
  while (start.controls->running.load()) {
    const auto began = start.clock->now();
    QV_CHECK(source.capture(frame));
    QV_CHECK(sink.on_frame(frame));
    // Worked out anew for each frame, so a change of wanted slots or a picture that goes still
    // takes effect in the same round's pause.
    const std::uint32_t rate = capture_rate(start.controls->slot_mask.load(), sink.still());
    const auto delay = pacing_delay(rate, start.clock->now() - began);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
  return {};
}

void capture_thread_main(ThreadStart start) {
  set_current_thread_name(kVideoThreadName);
  const auto started = start.clock->now();
  const bool camera = start.kind == CaptureKind::Camera;
  // A kind that is neither screen, window nor camera gets false here and true for the setting
  // after it.
  const bool detect = start.kind == CaptureKind::Screen || start.kind == CaptureKind::Window;
  CaptureSink sink(*start.clock, started,
                   CaptureSinkSettings{start.broadcast_id, detect, !camera}, start.controls,
                   start.previews, start.frames);
  // The lambda catches the early returns, so a failed opening and a failed loop are reported in
  // one place. The source is opened, used and destroyed on this thread, before any error is sent.
  Status outcome = [&]() -> Status {
    QV_TRY(std::unique_ptr<FrameSource> source, start.open(start.kind, start.id));
    return capture_loop(start, *source, sink);
  }();
  // An ordinary stop gives a good outcome and sends no text.
  if (!outcome) {
    std::string text = "Video stopped. " + outcome.error().message;
    (void)start.errors.try_push(text);
  }
}

}  // namespace

// The lowest wanted level sets the rate, whichever codec wants it: mask 0x0C holds H.264 at level
// 2 and VP8 at level 0, so level 0 decides. A still picture lowers a rate of 30 to 10 but never
// raises the idle 8.
std::uint32_t capture_rate(std::uint8_t slot_mask, bool still) {
  std::uint32_t rate = kIdleRate;
  for (std::uint8_t level = 0; level < kVideoLevels; ++level) {
    if ((slot_mask & (slot_bit(level, false) | slot_bit(level, true))) != 0) {
      rate = level_fps(level);
      break;
    }
  }
  return still && rate > kStillRate ? kStillRate : rate;
}

// At rate 8 the period is 125 ms, so a round that took 40 ms sleeps 85. An overrun gives 0 and is
// not made up for later. rate must not be 0.
std::chrono::nanoseconds pacing_delay(std::uint32_t rate, std::chrono::nanoseconds took) {
  const std::chrono::nanoseconds period = std::chrono::nanoseconds(std::chrono::seconds(1)) / rate;
  return took >= period ? std::chrono::nanoseconds(0) : period - took;
}

std::unique_ptr<FrameSource> test_pattern_source() {
  return std::make_unique<TestPatternSource>();
}

// Destroying a std::thread that is still joinable ends the program, so the join has to happen
// here.
VideoWorker::~VideoWorker() { stop(); }

// The flag must be cleared before the join, or the loop would not end. A second call finds nothing
// to join.
void VideoWorker::stop() {
  if (controls_) controls_->running = false;
  if (thread_.joinable()) thread_.join();
}

Result<std::unique_ptr<VideoWorker>> start_video_worker(CaptureKind kind, std::uint32_t id,
                                                        std::uint64_t broadcast_id, Clock& clock,
                                                        SourceOpener open) {
  std::unique_ptr<VideoWorker> worker(new VideoWorker());
  worker->controls_ = std::make_shared<VideoControls>();
  auto [preview_tx, preview_rx] = BoundedQueue<BgraFrame>::make(kPreviewChannelCapacity);
  auto [frame_tx, frame_rx] = BoundedQueue<EncodedFrame>::make(kFrameChannelCapacity);
  auto [error_tx, error_rx] = BoundedQueue<std::string>::make(kErrorChannelCapacity);
  worker->previews_ = std::move(preview_rx);
  worker->frames_ = std::move(frame_rx);
  worker->errors_ = std::move(error_rx);
  ThreadStart start{kind,
                    id,
                    broadcast_id,
                    &clock,
                    std::move(open),
                    worker->controls_,
                    std::move(preview_tx),
                    std::move(frame_tx),
                    std::move(error_tx)};
  // std::thread reports a failed start by throwing; here it becomes an error result, and the
  // worker is destroyed without a thread to join.
  try {
    worker->thread_ = std::thread(capture_thread_main, std::move(start));
  } catch (const std::system_error&) {
    return fail("Couldn’t start video capture");
  }
  return worker;
}

}  // namespace qv
