// H264Encoder: one OpenH264 encoder at one level, fed 4:2:0 pictures of the level's size.
//
// A picture's size may change between frames (a window resized): the encoder is set up again
// for the new size, and the next frame is an IDR frame.
//
// Thread-safety: one thread at a time (the video thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "media/video/frame_fit.h"
#include "platform/bytes.h"
#include "platform/result.h"

class ISVCEncoder;

namespace qv {

struct H264Settings {
  std::uint8_t level = 0;
  // Screens and windows: the encoder's screen-content tools; cameras: its camera-video tools.
  bool screen_content = true;
  std::uint32_t threads = 1;
};

struct H264Output {
  Bytes data;  // Annex B NAL units of one access unit
  bool idr = false;
};

class H264Encoder {
 public:
  // An encoder configured for `settings`, or the library's refusal.
  static Result<H264Encoder> create(const H264Settings& settings);

  H264Encoder(H264Encoder&&) noexcept;
  H264Encoder& operator=(H264Encoder&&) noexcept;
  ~H264Encoder();

  // Asks for an intra frame at the next encode.
  void force_intra();
  // Encodes one picture stamped `timestamp_ms`; none when the encoder skipped it.
  Result<std::optional<H264Output>> encode(const I420Picture& picture,
                                           std::int64_t timestamp_ms);

 private:
  struct Free {
    void operator()(ISVCEncoder* encoder) const;
  };
  explicit H264Encoder(const H264Settings& settings) : settings_(settings) {}
  Status configure(std::uint32_t width, std::uint32_t height);

  H264Settings settings_;
  std::unique_ptr<ISVCEncoder, Free> encoder_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace qv
