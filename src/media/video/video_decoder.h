// decode_video_frame: received frames of one watched stream into pictures for the viewer.
//
// A VideoDecoderState holds the one decoder of the codec in use (decoding a frame of the other
// codec drops it) and the counter of the last frame decoded. A delta frame decodes only right
// after its predecessor; anything else waits for the next key frame. Before any byte reaches
// a decoder, the frame's declared picture size is checked against its level, so what a peer
// sends cannot make us allocate more than the level's largest picture.
//
// Errors are for the worker, which resets the state and asks for a key frame; none is shown.
//
// Thread-safety: a state belongs to one thread (the device worker, outside the lock).
#pragma once

#include <cstdint>
#include <optional>

#include "media/video/h264_decoder.h"
#include "media/video/video_frame.h"
#include "media/video/vp8/vp8_decoder.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kMaxReceivedFrameBytes = 1'048'576;

// A frame as the node hands it over; `data` is borrowed for the call.
struct ReceivedFrame {
  ByteSpan data;
  std::uint64_t broadcast_id = 0;
  std::uint64_t counter = 0;
  bool keyframe = false;
  bool vp8 = false;
  std::uint8_t level = 0;
};

enum class DecodedCodec : std::uint8_t { None, H264, Vp8 };

struct VideoDecoderState {
  DecodedCodec codec = DecodedCodec::None;
  std::uint64_t counter = 0;
  std::optional<H264Decoder> h264;
  std::optional<Vp8Decoder> vp8;

  // Both decoders dropped, codec none, counter 0.
  void reset() { *this = VideoDecoderState{}; }
};

// The picture `frame` decoded to, none while the decoder has none yet, or why the frame was
// refused ("Waiting for a keyframe", "Bad frame size", the header and size checks, or the
// decoder's own error).
Result<std::optional<RgbaPicture>> decode_video_frame(VideoDecoderState& state,
                                                      const ReceivedFrame& frame);
// The same into `picture`, whose buffer is reused: true when it holds a new picture.
Result<bool> decode_video_frame_into(VideoDecoderState& state, const ReceivedFrame& frame,
                                     RgbaPicture& picture);

}  // namespace qv
