/*
 * Decides for each captured frame whether it is previewed and which encoder slots get it. on_frame
 * reads the clock, the slot mask and the key-frame request once, so that one frame is handled
 * under one set of decisions. Change detection then fills pending_, a bit per slot still owed a
 * picture, and preview_due_; both persist across frames until the spacing rules let feed_slot and
 * offer_preview clear them.
 */
#include "media/video/capture_sink.h"

#include <utility>

#include "media/video/frame_fit.h"

namespace qv {

CaptureSink::CaptureSink(Clock& clock, Instant started, CaptureSinkSettings settings,
                         std::shared_ptr<VideoControls> controls, QueueSender<BgraFrame> previews,
                         QueueSender<EncodedFrame> frames)
    : clock_(clock),
      started_(started),
      settings_(settings),
      controls_(std::move(controls)),
      previews_(std::move(previews)),
      frames_(std::move(frames)) {}

bool CaptureSink::take_forced(Instant now) {
  // A request within the spacing stays set and is honoured once the spacing has passed.
  if (last_forced_ && now - *last_forced_ < kForcedKeyframeSpacing) return false;
  // The exchange reads and clears in one step, so requests that pile up during the spacing yield
  // one key frame. After one at 0 ms, a request at 100 ms is met by the first frame from 350 ms
  // on.
  if (!controls_->keyframe_request.exchange(false)) return false;
  last_forced_ = now;
  return true;
}

void CaptureSink::detect_change(const BgraFrame& frame, Instant now, bool forced,
                                std::uint8_t mask) {
  const Bytes32 hash = blake3_hash(frame.pixels);
  const bool unchanged = last_hash_ && *last_hash_ == hash && last_width_ == frame.width &&
                         last_height_ == frame.height;
  if (unchanged && !forced && last_new_) {
    // pending_ is left alone here, so a slot held back by its spacing still gets this picture
    // later.
    if (now - *last_new_ < kUnchangedResend) {
      still_ = now - first_seen_ >= kStillAfter;
      return;
    }
  } else if (!unchanged) {
    last_hash_ = hash;
    last_width_ = frame.width;
    last_height_ = frame.height;
    // Not moved by a resend or a forced frame. A picture unchanged since 0 ms is still from 400
    // ms, is encoded again at 1000 ms with still_ false for that frame, and is still again at the
    // next.
    first_seen_ = now;
  }
  last_new_ = now;
  still_ = false;
  pending_ = mask;
  preview_due_ = true;
}

Status CaptureSink::offer_preview(const BgraFrame& frame, Instant now) {
  // preview_due_ stays set, so a later frame is offered even if the picture has not changed since.
  if (last_preview_ && now - *last_preview_ < kPreviewSpacing) return {};
  QV_TRY(const BgraFrame* fitted,
         fit_frame(frame, kPreviewWidth, kPreviewHeight, preview_scaler_));
  // A copy, because the fitted frame lives in preview_scaler_ and the next preview overwrites it.
  BgraFrame preview = *fitted;
  (void)previews_.try_push(preview);  // a full channel drops it: the worker has one already
  last_preview_ = now;
  preview_due_ = false;
  return {};
}

Status CaptureSink::feed_slot(std::uint8_t index, const BgraFrame& frame, Instant now,
                              bool forced) {
  const std::uint8_t level = slot_level(index);
  if (!forced && last_sent_[index] && now - *last_sent_[index] < level_spacing(level)) {
    return {};  // stays pending for a later frame
  }
  // Cleared before encoding: a frame for which the encoder gives no output is not retried until
  // pending_ is filled again.
  pending_ &= static_cast<std::uint8_t>(~(1u << index));
  if (!slots_[index]) {
    QV_TRY(EncoderSlot slot,
           EncoderSlot::create(level, settings_.screen_content, slot_is_vp8(index)));
    slots_[index].emplace(std::move(slot));
  }
  const auto timestamp =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
  QV_TRY(std::optional<EncodedFrame> encoded,
         slots_[index]->encode(frame, settings_.broadcast_id, timestamp, forced));
  last_sent_[index] = now;
  if (!encoded) return {};
  switch (frames_.try_push(*encoded)) {
    case PushStatus::kPushed:
      break;
    case PushStatus::kFull:
      // The slot has already counted the dropped frame, so its counter shows a gap. The request is
      // taken by a later on_frame, subject to the forced spacing.
      controls_->keyframe_request = true;  // the viewers missed a frame
      break;
    case PushStatus::kClosed:
      controls_->running = false;  // nobody takes frames any more
      break;
  }
  return {};
}

Status CaptureSink::on_frame(const BgraFrame& frame) {
  const Instant now = clock_.now();
  const std::uint8_t mask = controls_->slot_mask.load();
  const bool forced = take_forced(now);
  if (settings_.detect_changes) {
    detect_change(frame, now, forced, mask);
  } else {
    pending_ = mask;
    preview_due_ = true;
  }
  if (preview_due_) QV_CHECK(offer_preview(frame, now));
  for (std::uint8_t i = 0; i < kEncoderSlots; ++i) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << i);
    if ((mask & bit) == 0) {
      slots_[i].reset();
      // Without this a slot that comes back could be held up by the spacing of its previous
      // encoder.
      last_sent_[i].reset();
      continue;
    }
    if ((pending_ & bit) != 0) QV_CHECK(feed_slot(i, frame, now, forced));
  }
  return {};
}

}  // namespace qv
