// EncoderSlot: one of a broadcast's six encodings, H.264 or VP8 at one level.
//
// A slot counts the frames it produced, so a viewer can tell whether it missed one; a slot that
// is dropped and made again starts over at 1 with a key frame. Frames larger than the level's
// box, or with an odd side, are fitted into the box first; smaller ones go as they are.
//
// Thread-safety: one thread at a time (the video thread).
#pragma once

#include <cstdint>
#include <optional>

#include "media/video/frame_fit.h"
#include "media/video/h264_encoder.h"
#include "media/video/video_frame.h"
#include "media/video/vp8/vp8_encoder.h"
#include "platform/result.h"

namespace qv {

class EncoderSlot {
 public:
  // An empty VP8 slot (its encoder comes with the first frame), or an H.264 slot with its
  // encoder; the library's refusal for H.264. Cameras get two encoder threads at level 0.
  static Result<EncoderSlot> create(std::uint8_t level, bool screen_content, bool vp8);

  EncoderSlot(EncoderSlot&&) noexcept = default;
  EncoderSlot& operator=(EncoderSlot&&) noexcept = default;

  // One frame in; the frame out, none when the encoder produced nothing, or an error.
  Result<std::optional<EncodedFrame>> encode(const BgraFrame& frame, std::uint64_t broadcast_id,
                                             std::int64_t timestamp_ms, bool forced);

  std::uint8_t level() const { return level_; }
  bool vp8() const { return vp8_; }
  std::uint64_t count() const { return count_; }

 private:
  EncoderSlot(std::uint8_t level, bool vp8) : level_(level), vp8_(vp8) {}

  std::uint8_t level_;
  bool vp8_;
  std::uint64_t count_ = 0;
  std::optional<H264Encoder> h264_;
  std::optional<Vp8Encoder> vp8_encoder_;
  FrameScaler scaler_;
  I420Picture picture_;
};

}  // namespace qv
