/*
 * Decides whether a received frame may be decoded, then sends it through the decoder of its codec
 * and converts the result to RGBA. decode_video_frame_into is the gate: it compares the frame with
 * the codec and counter kept in the state, then calls decode_vp8 or decode_h264. Those check the
 * declared size, create the decoder on first use and record the frame in the state for the next
 * comparison.
 */
#include "media/video/video_decoder.h"

#include "media/video/h264_sizes.h"
#include "media/video/video_level.h"
#include "media/video/vp8/vp8_header.h"

namespace qv {
namespace {

// Checks the size the decoder really gave, after the declared size has passed its own check.
bool picture_ok(const DecodedPlanes& planes, std::uint8_t level) {
  return planes.width != 0 && planes.height != 0 &&
         fits_level(planes.width, planes.height, level);
}

Result<bool> decode_vp8(VideoDecoderState& state, const ReceivedFrame& frame,
                        RgbaPicture& picture) {
  state.h264.reset();
  // The key frame's declared size bounds the decoder's pictures (libvpx offers no cap of its
  // own for VP8), and VP8 changes size only at key frames.
  QV_CHECK(check_vp8_header(frame.data, frame.level));
  if (!state.vp8) {
    QV_TRY(Vp8Decoder decoder, Vp8Decoder::create());
    state.vp8.emplace(std::move(decoder));
  }
  QV_TRY(const std::optional<DecodedPlanes> planes, state.vp8->decode(frame.data));
  // For VP8 a missing picture is an error, unlike in decode_h264.
  if (!planes || !picture_ok(*planes, frame.level)) return fail("Unexpected VP8 picture size");
  state.codec = DecodedCodec::Vp8;
  state.counter = frame.counter;
  i420_to_rgba(planes->y, planes->u, planes->v, planes->width, planes->height, picture);
  return true;
}

Result<bool> decode_h264(VideoDecoderState& state, const ReceivedFrame& frame,
                         RgbaPicture& picture) {
  state.vp8.reset();
  QV_CHECK(check_h264_sizes(frame.data, frame.level));
  if (!state.h264) {
    QV_TRY(H264Decoder decoder, H264Decoder::create());
    state.h264.emplace(std::move(decoder));
  }
  QV_TRY(const std::optional<DecodedPlanes> planes, state.h264->decode(frame.data));
  // Recorded even when no picture came out, because the next delta frame still follows this one.
  state.codec = DecodedCodec::H264;
  state.counter = frame.counter;
  if (!planes) return false;
  if (!picture_ok(*planes, frame.level)) return fail("Unexpected stream resolution");
  i420_to_rgba(planes->y, planes->u, planes->v, planes->width, planes->height, picture);
  return true;
}

}  // namespace

Result<bool> decode_video_frame_into(VideoDecoderState& state, const ReceivedFrame& frame,
                                     RgbaPicture& picture) {
  const DecodedCodec codec = frame.vp8 ? DecodedCodec::Vp8 : DecodedCodec::H264;
  // With 41 decoded last, 42 follows but 43 does not. A new state has codec None, which matches
  // neither codec, so its first frame must be a key frame.
  const bool follows = state.codec == codec && frame.counter == state.counter + 1;
  if (!frame.keyframe && !follows) {
    // Forgetting the position makes the later delta frames wait too: after a jump from 7 to 9, a
    // late 8 is also refused.
    state.codec = DecodedCodec::None;
    state.counter = 0;
    return fail("Waiting for a keyframe");
  }
  if (frame.data.empty() || frame.data.size() > kMaxReceivedFrameBytes) {
    return fail("Bad frame size");
  }
  return frame.vp8 ? decode_vp8(state, frame, picture) : decode_h264(state, frame, picture);
}

Result<std::optional<RgbaPicture>> decode_video_frame(VideoDecoderState& state,
                                                      const ReceivedFrame& frame) {
  RgbaPicture picture;
  QV_TRY(const bool decoded, decode_video_frame_into(state, frame, picture));
  if (!decoded) return std::optional<RgbaPicture>();
  return std::optional<RgbaPicture>(std::move(picture));
}

}  // namespace qv
