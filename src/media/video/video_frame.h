// The pictures and frames that move between capture, encoding and decoding.
//
//   BgraFrame     a captured picture, 4 bytes a pixel in B, G, R, A order, rows packed
//   RgbaPicture   a decoded picture for the viewer, R, G, B, A with alpha 255, rows packed
//   EncodedFrame  one frame of one encoder slot, as the video thread hands it to the worker
//
// Thread-safety: plain values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace qv {

struct BgraFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;

  // Whether the byte count is width × height × 4.
  bool well_formed() const {
    return pixels.size() == static_cast<std::size_t>(width) * height * 4;
  }
  friend bool operator==(const BgraFrame&, const BgraFrame&) = default;
};

struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;
  friend bool operator==(const RgbaPicture&, const RgbaPicture&) = default;
};

struct EncodedFrame {
  Bytes data;
  std::uint64_t broadcast_id = 0;
  // The slot's count of frames after this one: 1, 2, 3, ... from the slot's first frame.
  std::uint64_t counter = 0;
  bool keyframe = false;
  bool vp8 = false;
  std::uint8_t level = 0;
  friend bool operator==(const EncodedFrame&, const EncodedFrame&) = default;
};

}  // namespace qv
