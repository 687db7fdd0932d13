// Vp8Encoder: one libvpx VP8 encoder for one picture size at one level.
//
// Real-time settings: no look-ahead, constant bit rate at the level's rate, a key frame at
// least every twice the level's frame rate in frames.
//
// Thread-safety: one thread at a time (the video thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "media/video/frame_fit.h"
#include "platform/bytes.h"
#include "platform/result.h"

struct vpx_codec_ctx;

namespace qv {

struct Vp8Output {
  Bytes data;
  bool keyframe = false;
};

class Vp8Encoder {
 public:
  static Result<Vp8Encoder> create(std::uint32_t width, std::uint32_t height,
                                   std::uint8_t level);
  Vp8Encoder(Vp8Encoder&&) noexcept;
  Vp8Encoder& operator=(Vp8Encoder&&) noexcept;
  ~Vp8Encoder();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // Encodes one picture of the encoder's size; none when the encoder gave no frame.
  Result<std::optional<Vp8Output>> encode(const I420Picture& picture, std::int64_t timestamp_ms,
                                          bool keyframe);

 private:
  struct Free {
    void operator()(vpx_codec_ctx* codec) const;
  };
  Vp8Encoder() = default;

  std::unique_ptr<vpx_codec_ctx, Free> codec_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::int64_t last_pts_ = -1;
  unsigned long frame_period_ms_ = 33;
};

}  // namespace qv
