// Feeds one watched stream's decoder arbitrary frames from a peer.
//
// The input is a sequence of frames. Each starts with a flags byte (bit 0 VP8, bit 1 key frame,
// bits 2-3 the level, 3 counting as 2), a counter byte and a 2-byte little-endian length, then
// that many bytes of frame data, cut to what is left. Whatever the peer sends, a decoded
// picture fits the frame's level and is as large as its size says.
#include <cstdint>
#include <cstdlib>

#include "media/video/video_decoder.h"
#include "media/video/video_level.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::VideoDecoderState state;
  std::size_t at = 0;
  while (size - at >= 4) {
    const std::uint8_t flags = data[at];
    qv::ReceivedFrame frame;
    frame.vp8 = (flags & 1) != 0;
    frame.keyframe = (flags & 2) != 0;
    frame.level = static_cast<std::uint8_t>(std::min((flags >> 2) & 3, 2));
    frame.counter = data[at + 1];
    std::size_t length = static_cast<std::size_t>(data[at + 2]) | std::size_t{data[at + 3]} << 8;
    at += 4;
    length = std::min(length, size - at);
    // A copy of its own, so that reading past a frame's end is caught, not the next frame read.
    const qv::Bytes bytes(data + at, data + at + length);
    frame.data = bytes;
    at += length;
    auto picture = qv::decode_video_frame(state, frame);
    if (!picture) {
      state.reset();  // as the worker does
      continue;
    }
    if (!*picture) continue;
    const qv::RgbaPicture& shown = **picture;
    if (!qv::fits_level(shown.width, shown.height, frame.level) || shown.width == 0 ||
        shown.pixels.size() != std::size_t{shown.width} * shown.height * 4) {
      std::abort();
    }
  }
  return 0;
}
