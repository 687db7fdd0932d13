/*
 * Wraps an OpenH264 decoder that takes one access unit at a time and gives back views of the
 * decoded planes. create makes, configures and silences the decoder; decode then separates three
 * outcomes: an error, no picture yet, or a picture. The planes are not copied, so the caller must
 * convert them before it decodes again.
 */
#include "media/video/h264_decoder.h"

#include <string>

#include <wels/codec_api.h>

namespace qv {

void H264Decoder::Free::operator()(ISVCDecoder* decoder) const {
  if (!decoder) return;
  // OpenH264 wants the decoder uninitialised before it is destroyed.
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
}

H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;
H264Decoder::~H264Decoder() = default;

Result<H264Decoder> H264Decoder::create() {
  ISVCDecoder* raw = nullptr;
  if (const long code = WelsCreateDecoder(&raw); code != 0 || !raw) {
    return fail("OpenH264 decoder creation failed (" + std::to_string(code) + ")");
  }
  H264Decoder decoder;
  // Owned before Initialize runs, so the failure return below releases the decoder too.
  decoder.decoder_.reset(raw);
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  // A damaged frame is an error, not a concealed picture: the worker asks for a key frame.
  param.eEcActiveIdc = ERROR_CON_DISABLE;
  if (const long code = raw->Initialize(&param); code != 0) {
    return fail("OpenH264 decoder set-up failed (" + std::to_string(code) + ")");
  }
  int trace = WELS_LOG_QUIET;
  raw->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
  return decoder;
}

Result<std::optional<DecodedPlanes>> H264Decoder::decode(ByteSpan access_unit) {
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  const DECODING_STATE state = decoder_->DecodeFrameNoDelay(
      access_unit.data(), static_cast<int>(access_unit.size()), planes, &info);
  // Strict on purpose of the setting in create: any state but dsErrorFree is an error, even if
  // planes were filled in.
  if (state != dsErrorFree) {
    return fail("OpenH264 decoding failed (" + std::to_string(static_cast<int>(state)) + ")");
  }
  // Not an error: a unit can be accepted without completing a picture, for example when it holds
  // just parameter sets.
  if (info.iBufferStatus != 1 || !planes[0]) return std::optional<DecodedPlanes>();
  const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
  // OpenH264 reports two strides, one for Y and one shared by U and V, hence iStride[1] twice.
  return std::optional<DecodedPlanes>(DecodedPlanes{
      {planes[0], static_cast<std::size_t>(buffer.iStride[0])},
      {planes[1], static_cast<std::size_t>(buffer.iStride[1])},
      {planes[2], static_cast<std::size_t>(buffer.iStride[1])},
      static_cast<std::uint32_t>(buffer.iWidth),
      static_cast<std::uint32_t>(buffer.iHeight)});
}

}  // namespace qv
