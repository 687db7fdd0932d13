/*
 * Takes a captured frame through fitting, conversion to I420 and one codec, and stamps the result
 * with its broadcast, level and counter. The H.264 encoder exists from create on, while the VP8
 * encoder is made in encode, when the picture size is known. The scaler and the I420 picture are
 * members so that their buffers serve frame after frame.
 */
#include "media/video/encoder_slot.h"

#include <utility>

#include "media/video/video_level.h"

namespace qv {

Result<EncoderSlot> EncoderSlot::create(std::uint8_t level, bool screen_content, bool vp8) {
  EncoderSlot slot(level, vp8);
  if (!vp8) {
    const std::uint32_t threads = !screen_content && level == 0 ? 2 : 1;
    QV_TRY(H264Encoder encoder, H264Encoder::create(H264Settings{level, screen_content, threads}));
    slot.h264_.emplace(std::move(encoder));
  }
  return slot;
}

Result<std::optional<EncodedFrame>> EncoderSlot::encode(const BgraFrame& frame,
                                                        std::uint64_t broadcast_id,
                                                        std::int64_t timestamp_ms, bool forced) {
  const BgraFrame* input = &frame;
  if (!fits_level(frame.width, frame.height, level_) || frame.width % 2 != 0 ||
      frame.height % 2 != 0) {
    const LevelBox box = level_box(level_);
    QV_TRY(input, fit_frame(frame, box.width, box.height, scaler_));
  }
  // Needed for frames that skipped the fitting: fit_frame has made these checks already, the
  // direct path has not.
  if (input->width < kMinFrameSide || input->height < kMinFrameSide || !input->well_formed()) {
    return fail("Unexpected screen format");
  }
  bgra_to_i420(*input, picture_);

  EncodedFrame out;
  if (vp8_) {
    // A VP8 encoder is tied to one picture size, so a resized window gets a new one. count_ runs
    // on, since the slot is the same.
    if (!vp8_encoder_ || vp8_encoder_->width() != picture_.width ||
        vp8_encoder_->height() != picture_.height) {
      vp8_encoder_.reset();
      QV_TRY(Vp8Encoder encoder, Vp8Encoder::create(picture_.width, picture_.height, level_));
      vp8_encoder_.emplace(std::move(encoder));
    }
    QV_TRY(std::optional<Vp8Output> encoded,
           vp8_encoder_->encode(picture_, timestamp_ms, forced));
    if (!encoded) return std::optional<EncodedFrame>();
    out.data = std::move(encoded->data);
    out.keyframe = encoded->keyframe;
  } else {
    // The first frame of a new encoder is a key frame anyway, so nothing is forced while count_ is
    // 0.
    if (forced && count_ > 0) h264_->force_intra();
    QV_TRY(std::optional<H264Output> encoded, h264_->encode(picture_, timestamp_ms));
    if (!encoded) return std::optional<EncodedFrame>();
    out.data = std::move(encoded->data);
    out.keyframe = encoded->idr;
  }
  out.broadcast_id = broadcast_id;
  // Counted after the encoder has given output: the first frame out is 1, and an input that yields
  // nothing leaves no gap.
  out.counter = ++count_;
  out.vp8 = vp8_;
  out.level = level_;
  return std::optional<EncodedFrame>(std::move(out));
}

}  // namespace qv
