// Vp8Decoder: one libvpx VP8 decoder of one watched stream.
//
// The decoder allocates for the size a key frame declares; check_vp8_header() has bounded that
// size by the level before any frame gets here.
//
// Thread-safety: one thread at a time (the device worker, outside the lock).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "media/video/frame_fit.h"
#include "platform/bytes.h"
#include "platform/result.h"

struct vpx_codec_ctx;

namespace qv {

class Vp8Decoder {
 public:
  static Result<Vp8Decoder> create();
  Vp8Decoder(Vp8Decoder&&) noexcept;
  Vp8Decoder& operator=(Vp8Decoder&&) noexcept;
  ~Vp8Decoder();

  // The picture the frame decoded to; none when the decoder gave none.
  Result<std::optional<DecodedPlanes>> decode(ByteSpan frame);

 private:
  struct Free {
    void operator()(vpx_codec_ctx* codec) const;
  };
  Vp8Decoder() = default;
  std::unique_ptr<vpx_codec_ctx, Free> codec_;
};

}  // namespace qv
