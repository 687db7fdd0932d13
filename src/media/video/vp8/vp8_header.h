// The checks on a VP8 frame's first bytes, made before any of it reaches the decoder.
//
// Every frame starts with a 3-byte tag: bit 0 clear for a key frame, bits 1 to 3 the version
// (above 3 is unknown). A key frame goes on with the start code 9d 01 2a and two 16-bit
// little-endian sizes whose upper two bits are the scaling mode. The sizes a key frame declares
// are what the decoder allocates for, so they must fit the stream's level.
//
// Thread-safety: pure.
#pragma once

#include <cstdint>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

struct Vp8FrameHeader {
  bool keyframe = false;
  std::uint32_t width = 0;   // key frames only
  std::uint32_t height = 0;  // key frames only
};

// The frame's header, or one of "zero frame size", "bitstream version above 3",
// "bad keyframe start code", "Unexpected VP8 keyframe size" (a key frame beyond `level`).
Result<Vp8FrameHeader> check_vp8_header(ByteSpan frame, std::uint8_t level);

}  // namespace qv
