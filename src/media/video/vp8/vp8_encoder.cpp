/*
 * Compresses I420 pictures into VP8 frames with one libvpx context. create() fixes the picture
 * size and takes bit rate and frame duration from the level; encode() wraps a picture without
 * copying it, submits it and joins the frame packets that come out. Between calls the object
 * carries the last timestamp it used, because the next one must be higher.
 */
#include "media/video/vp8/vp8_encoder.h"

#include <string>
#include <utility>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "media/video/video_level.h"

namespace qv {
namespace {

Error vpx_error(const char* what, vpx_codec_err_t code) {
  return Error{std::string("VP8 ") + what + " failed: " + vpx_codec_err_to_string(code)};
}

}  // namespace

void Vp8Encoder::Free::operator()(vpx_codec_ctx* codec) const {
  vpx_codec_destroy(codec);
  delete codec;
}

Vp8Encoder::Vp8Encoder(Vp8Encoder&&) noexcept = default;
Vp8Encoder& Vp8Encoder::operator=(Vp8Encoder&&) noexcept = default;
Vp8Encoder::~Vp8Encoder() = default;

Result<Vp8Encoder> Vp8Encoder::create(std::uint32_t width, std::uint32_t height,
                                      std::uint8_t level) {
  vpx_codec_enc_cfg_t config{};
  if (const auto code = vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0);
      code != VPX_CODEC_OK) {
    return tl::unexpected(vpx_error("encoder set-up", code));
  }
  const std::uint32_t fps = level_fps(level);
  config.g_w = width;
  config.g_h = height;
  config.g_timebase = {1, 1000};  // timestamps in milliseconds
  config.g_threads = 1;
  config.g_lag_in_frames = 0;
  config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  config.rc_end_usage = VPX_CBR;
  // libvpx counts in kilobits a second, so a level rate of 1,500,000 would become 1500.
  config.rc_target_bitrate = level_bit_rate(level) / 1000;
  config.rc_min_quantizer = 2;
  config.rc_max_quantizer = 56;
  config.rc_undershoot_pct = 50;
  config.rc_overshoot_pct = 50;
  // The three buffer sizes are milliseconds of stream at the target rate: the buffer holds 1000,
  // starts at 500 and is steered towards 600.
  config.rc_buf_sz = 1000;
  config.rc_buf_initial_sz = 500;
  config.rc_buf_optimal_sz = 600;
  config.kf_mode = VPX_KF_AUTO;
  config.kf_min_dist = 0;
  config.kf_max_dist = 2 * fps;

  Vp8Encoder encoder;
  encoder.codec_.reset(new vpx_codec_ctx_t{});
  if (const auto code =
          vpx_codec_enc_init(encoder.codec_.get(), vpx_codec_vp8_cx(), &config, 0);
      code != VPX_CODEC_OK) {
    delete encoder.codec_.release();
    return tl::unexpected(vpx_error("encoder set-up", code));
  }
  // Fast real-time settings: screen pictures change in places, and the encoder runs for up to
  // six slots on one thread.
  vpx_codec_control(encoder.codec_.get(), VP8E_SET_CPUUSED, 8);
  vpx_codec_control(encoder.codec_.get(), VP8E_SET_STATIC_THRESHOLD, 1);
  encoder.width_ = width;
  encoder.height_ = height;
  // Integer division: 30 frames a second give 33 ms, 15 give 66. encode() passes this as the
  // duration of a picture.
  encoder.frame_period_ms_ = 1000 / fps;
  return encoder;
}

Result<std::optional<Vp8Output>> Vp8Encoder::encode(const I420Picture& picture,
                                                    std::int64_t timestamp_ms, bool keyframe) {
  vpx_image_t image;
  auto& planes = const_cast<I420Picture&>(picture);  // the library takes non-const
  // The wrap allocates no pixels; planes and strides are then set by hand to the picture's own
  // layout. The picture must have the size given to create().
  vpx_img_wrap(&image, VPX_IMG_FMT_I420, picture.width, picture.height, 1, planes.y());
  image.planes[VPX_PLANE_Y] = planes.y();
  image.planes[VPX_PLANE_U] = planes.u();
  image.planes[VPX_PLANE_V] = planes.v();
  image.stride[VPX_PLANE_Y] = static_cast<int>(picture.width);
  image.stride[VPX_PLANE_U] = image.stride[VPX_PLANE_V] =
      static_cast<int>(picture.chroma_width());
  // libvpx wants rising timestamps; two frames in one millisecond get consecutive ones.
  const std::int64_t pts = timestamp_ms > last_pts_ ? timestamp_ms : last_pts_ + 1;
  // last_pts_ starts at -1, so a first timestamp of 0 passes unchanged; after 100, a second 100
  // becomes 101. It is stored before encoding, so a failed call uses up its timestamp too.
  last_pts_ = pts;
  const vpx_enc_frame_flags_t flags = keyframe ? VPX_EFLAG_FORCE_KF : 0;
  // The rate control spends the bit rate over each frame's duration: a frame lasts one period
  // of the level's frame rate, not the one millisecond of the time base.
  if (const auto code =
          vpx_codec_encode(codec_.get(), &image, pts, frame_period_ms_, flags, VPX_DL_REALTIME);
      code != VPX_CODEC_OK) {
    return tl::unexpected(vpx_error("encoding", code));
  }
  std::optional<Vp8Output> out;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(codec_.get(), &iter)) {
    // Other packet kinds carry no frame bytes. Several frame packets are joined in order, and one
    // key packet marks the whole output as a key frame.
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    if (!out) out.emplace();
    const auto* bytes = static_cast<const std::uint8_t*>(packet->data.frame.buf);
    out->data.insert(out->data.end(), bytes, bytes + packet->data.frame.sz);
    out->keyframe = out->keyframe || (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
  }
  if (out && out->data.empty()) out.reset();
  return out;
}

}  // namespace qv
