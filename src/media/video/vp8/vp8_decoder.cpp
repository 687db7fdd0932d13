/*
 * Wraps one libvpx context and turns a compressed frame into pointers to its picture's planes.
 * create() returns a decoder once libvpx has set the context up, and decode() pushes one frame
 * through it. The unique_ptr's deleter ends the context with its owner.
 */
#include "media/video/vp8/vp8_decoder.h"

#include <string>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

namespace qv {

void Vp8Decoder::Free::operator()(vpx_codec_ctx* codec) const {
  vpx_codec_destroy(codec);
  delete codec;
}

Vp8Decoder::Vp8Decoder(Vp8Decoder&&) noexcept = default;
Vp8Decoder& Vp8Decoder::operator=(Vp8Decoder&&) noexcept = default;
Vp8Decoder::~Vp8Decoder() = default;

Result<Vp8Decoder> Vp8Decoder::create() {
  Vp8Decoder decoder;
  decoder.codec_.reset(new vpx_codec_ctx_t{});
  vpx_codec_dec_cfg_t config{};
  config.threads = 1;
  if (const auto code = vpx_codec_dec_init(decoder.codec_.get(), vpx_codec_vp8_dx(), &config, 0);
      code != VPX_CODEC_OK) {
    // Set-up failed, so the context is released past the deleter, which would call
    // vpx_codec_destroy on it.
    delete decoder.codec_.release();
    return fail(std::string("VP8 decoder set-up failed: ") + vpx_codec_err_to_string(code));
  }
  return decoder;
}

Result<std::optional<DecodedPlanes>> Vp8Decoder::decode(ByteSpan frame) {
  if (const auto code = vpx_codec_decode(codec_.get(), frame.data(),
                                         static_cast<unsigned int>(frame.size()), nullptr, 0);
      code != VPX_CODEC_OK) {
    return fail(std::string("VP8 decoding failed: ") + vpx_codec_err_to_string(code));
  }
  vpx_codec_iter_t iter = nullptr;
  std::optional<DecodedPlanes> last;
  while (const vpx_image_t* image = vpx_codec_get_frame(codec_.get(), &iter)) {
    if (image->fmt != VPX_IMG_FMT_I420) return fail("VP8 decoding failed: unexpected format");
    // Pointers and strides are taken, not pixels: the planes belong to libvpx and hold until the
    // next decode() or the decoder's end. A later picture replaces an earlier one.
    last = DecodedPlanes{
        {image->planes[VPX_PLANE_Y], static_cast<std::size_t>(image->stride[VPX_PLANE_Y])},
        {image->planes[VPX_PLANE_U], static_cast<std::size_t>(image->stride[VPX_PLANE_U])},
        {image->planes[VPX_PLANE_V], static_cast<std::size_t>(image->stride[VPX_PLANE_V])},
        image->d_w,
        image->d_h};
  }
  return last;
}

}  // namespace qv
