/*
 * Reads the key-frame flag and, for a key frame, the picture size out of the raw bytes, refusing
 * the frame at the first check that fails.
 */
#include "media/video/vp8/vp8_header.h"

#include "media/video/video_level.h"

namespace qv {

Result<Vp8FrameHeader> check_vp8_header(ByteSpan frame, std::uint8_t level) {
  if (frame.size() < 3) return fail("zero frame size");
  if ((frame[0] & 0x08) != 0) return fail("bitstream version above 3");
  Vp8FrameHeader header;
  header.keyframe = (frame[0] & 0x01) == 0;
  if (!header.keyframe) return header;
  if (frame.size() < 10) return fail("zero frame size");
  if (frame[3] != 0x9d || frame[4] != 0x01 || frame[5] != 0x2a) {
    return fail("bad keyframe start code");
  }
  // The mask drops the scaling bits: bytes c0 43 give 3 × 256 + 192 = 960.
  header.width = (frame[7] & 0x3fu) * 256u + frame[6];
  header.height = (frame[9] & 0x3fu) * 256u + frame[8];
  if (header.width == 0 || header.height == 0) return fail("zero frame size");
  if (!fits_level(header.width, header.height, level)) {
    return fail("Unexpected VP8 keyframe size");
  }
  return header;
}

}  // namespace qv
