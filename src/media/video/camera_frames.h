// The two picture formats a camera gives us, converted to BGRA.
//
// MJPEG frames are JPEG pictures, decoded with libjpeg (libjpeg-turbo) straight to BGRA; YUYV
// frames are packed 4:2:2, converted with libyuv. Both check their input against the size the
// camera was opened with, since a camera's driver is outside input too: a frame that decodes
// to another size, or is too short, is an error.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

#include "media/video/video_frame.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// Decodes one JPEG picture of `width` × `height` into `out`.
Status mjpeg_to_bgra(ByteSpan jpeg, std::uint32_t width, std::uint32_t height, BgraFrame& out);
// Converts one YUYV picture of `width` × `height` (2 bytes a pixel) into `out`.
Status yuyv_to_bgra(ByteSpan yuyv, std::uint32_t width, std::uint32_t height, BgraFrame& out);

}  // namespace qv
