/*
 * Turns I420 pictures into H.264 access units through OpenH264. create makes the library object
 * but gives it no picture parameters; encode calls configure when a picture's size differs from
 * the stored one, so the first picture brings the set-up. width_ doubles as the set-up mark: it is
 * 0 until configure succeeds, and both configure and force_intra go by it. encode copies the
 * library's output into a buffer of its own, so a result stays valid after later calls.
 */
#include "media/video/h264_encoder.h"

#include <string>
#include <utility>

#include <wels/codec_api.h>

#include "media/video/video_level.h"

namespace qv {
namespace {

// For example, "encoding" with code 4 gives "OpenH264 encoding failed (4)".
Error encoder_error(const char* what, int code) {
  return Error{std::string("OpenH264 ") + what + " failed (" + std::to_string(code) + ")"};
}

// Buffer-based rate control: the quality follows the encoder's buffer, so a frame is never
// skipped to hold the bit rate (the capture loop already paces the frames).
constexpr RC_MODES kRateControl = RC_BUFFERBASED_MODE;

}  // namespace

void H264Encoder::Free::operator()(ISVCEncoder* encoder) const {
  if (!encoder) return;
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
}

// A moved-from encoder holds no library object, so it may only be assigned to or destroyed.
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

Result<H264Encoder> H264Encoder::create(const H264Settings& settings) {
  H264Encoder encoder(settings);
  ISVCEncoder* raw = nullptr;
  if (const int code = WelsCreateSVCEncoder(&raw); code != 0 || !raw) {
    return tl::unexpected(encoder_error("encoder creation", code));
  }
  encoder.encoder_.reset(raw);
  int trace = WELS_LOG_QUIET;
  raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  return encoder;
}

// width_ is cleared first and stored again only at the end, so after a failed set-up the next
// encode tries once more, without a second Uninitialize.
Status H264Encoder::configure(std::uint32_t width, std::uint32_t height) {
  ISVCEncoder& encoder = *encoder_;
  if (width_ != 0) encoder.Uninitialize();
  width_ = 0;
  SEncParamExt param{};
  encoder.GetDefaultParams(&param);
  const std::uint32_t fps = level_fps(settings_.level);
  const int bit_rate = static_cast<int>(level_bit_rate(settings_.level));
  param.iUsageType = settings_.screen_content ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  param.iPicWidth = static_cast<int>(width);
  param.iPicHeight = static_cast<int>(height);
  param.iTargetBitrate = bit_rate;
  param.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  param.iRCMode = kRateControl;
  param.fMaxFrameRate = static_cast<float>(fps);
  param.uiIntraPeriod = 2 * fps;  // an IDR frame at least every 2 s
  param.iMinQp = 0;
  param.iMaxQp = 51;
  param.iMultipleThreadIdc = static_cast<unsigned short>(settings_.threads);
  param.iSpatialLayerNum = 1;
  param.iTemporalLayerNum = 1;
  // Frames are paced by the capture loop; skipping one here would leave a viewer's picture
  // stale until the next change.
  param.bEnableFrameSkip = false;
  // Denoising, adaptive quantisation and background detection are for camera pictures; long-term
  // references are turned on only for screen content.
  param.bEnableDenoise = !settings_.screen_content;
  param.bEnableSceneChangeDetect = true;
  param.bEnableAdaptiveQuant = !settings_.screen_content;
  param.bEnableBackgroundDetection = !settings_.screen_content;
  param.bEnableLongTermReference = settings_.screen_content;
  // Parameter sets keep the same ids from one IDR frame to the next.
  param.eSpsPpsIdStrategy = CONSTANT_ID;
  // The single spatial layer repeats the size, frame rate and bit rate of the whole stream, as
  // there is no other layer to share them with.
  SSpatialLayerConfig& layer = param.sSpatialLayers[0];
  layer.iVideoWidth = static_cast<int>(width);
  layer.iVideoHeight = static_cast<int>(height);
  layer.fFrameRate = static_cast<float>(fps);
  layer.iSpatialBitrate = bit_rate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  if (const int code = encoder.InitializeExt(&param); code != 0) {
    return tl::unexpected(encoder_error("encoder set-up", code));
  }
  int format = videoFormatI420;
  encoder.SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  width_ = width;
  height_ = height;
  return {};
}

// Before the first set-up there is nothing to ask for: the first frame after it is an IDR frame
// anyway.
void H264Encoder::force_intra() {
  if (width_ != 0) encoder_->ForceIntraFrame(true);
}

Result<std::optional<H264Output>> H264Encoder::encode(const I420Picture& picture,
                                                      std::int64_t timestamp_ms) {
  if (picture.width != width_ || picture.height != height_) {
    QV_CHECK(configure(picture.width, picture.height));
  }
  I420Picture& planes = const_cast<I420Picture&>(picture);  // the library takes non-const
  SSourcePicture source{};
  source.iColorFormat = videoFormatI420;
  source.iPicWidth = static_cast<int>(picture.width);
  source.iPicHeight = static_cast<int>(picture.height);
  source.iStride[0] = static_cast<int>(picture.width);
  // Each stride equals its plane's width, so the picture's rows must be packed without padding.
  source.iStride[1] = source.iStride[2] = static_cast<int>(picture.chroma_width());
  source.pData[0] = planes.y();
  source.pData[1] = planes.u();
  source.pData[2] = planes.v();
  source.uiTimeStamp = timestamp_ms;
  SFrameBSInfo info{};
  if (const int code = encoder_->EncodeFrame(&source, &info); code != cmResultSuccess) {
    return tl::unexpected(encoder_error("encoding", code));
  }
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
    return std::optional<H264Output>();
  }
  H264Output out;
  out.idr = info.eFrameType == videoFrameTypeIDR;
  for (int i = 0; i < info.iLayerNum; ++i) {
    const SLayerBSInfo& layer = info.sLayerInfo[i];
    // A layer's NAL units lie back to back in pBsBuf, so their summed lengths give the bytes to
    // copy. With lengths 15 and 8 in one layer and 900 in the next, out.data ends with 923 bytes.
    // The layer order must be kept, since parameter sets have to come before the slices that use
    // them.
    std::size_t size = 0;
    for (int n = 0; n < layer.iNalCount; ++n) {
      size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    }
    out.data.insert(out.data.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  if (out.data.empty()) return std::optional<H264Output>();
  return std::optional<H264Output>(std::move(out));
}

}  // namespace qv
