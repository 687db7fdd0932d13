// H264Decoder: one OpenH264 decoder of one watched stream.
//
// Frames are decoded as they come, without reordering delay: a frame that completes a picture
// gives it at once. The caller checks the declared sizes (h264_sizes.h) before decoding.
//
// Thread-safety: one thread at a time (the device worker, outside the lock).
#pragma once

#include <memory>
#include <optional>

#include "media/video/frame_fit.h"
#include "platform/bytes.h"
#include "platform/result.h"

class ISVCDecoder;

namespace qv {

class H264Decoder {
 public:
  static Result<H264Decoder> create();
  H264Decoder(H264Decoder&&) noexcept;
  H264Decoder& operator=(H264Decoder&&) noexcept;
  ~H264Decoder();

  // The picture the access unit completed; none when it completed none yet.
  Result<std::optional<DecodedPlanes>> decode(ByteSpan access_unit);

 private:
  struct Free {
    void operator()(ISVCDecoder* decoder) const;
  };
  H264Decoder() = default;
  std::unique_ptr<ISVCDecoder, Free> decoder_;
};

}  // namespace qv
