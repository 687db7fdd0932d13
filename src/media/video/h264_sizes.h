// The picture sizes an H.264 access unit declares, checked before the decoder sees it.
//
// An H.264 decoder allocates its pictures for the size a sequence parameter set declares, and
// any peer can send one. So every parameter set in a frame (plain or subset) is read here, and
// the frame is refused unless each declares a picture that fits the stream's level: its
// visible size within the level's limits, and its coded size (whole 16-pixel macroblocks)
// within the limits rounded up to whole macroblocks. A parameter set that cannot be read is
// refused too, and so is a frame that does not begin with a start code: what cannot be
// measured is not passed on.
//
// Thread-safety: pure.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

struct H264PictureSize {
  std::uint32_t width = 0;         // visible, after cropping
  std::uint32_t height = 0;
  std::uint32_t coded_width = 0;   // whole macroblocks
  std::uint32_t coded_height = 0;
};

// The size one sequence parameter set declares (the NAL unit's payload after its header
// byte, emulation prevention still in place), or none when it cannot be read.
std::optional<H264PictureSize> read_sps_size(ByteSpan sps_payload);

// Checks every parameter set in the Annex B `access_unit` against `level`: "Unexpected stream
// resolution" when one is unreadable or too large for it.
Status check_h264_sizes(ByteSpan access_unit, std::uint8_t level);

}  // namespace qv
