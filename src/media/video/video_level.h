// The three encoding levels as the video code uses them: the box a picture must fit, the frame
// rate and bit rate an encoder aims at, and the spacing between two frames of one slot.
//
// A picture fits a level when its larger side is at most the box's width and its smaller side
// at most the box's height, so a portrait picture fits the rotated box. The same limits bound
// what a decoder accepts from a peer, and with it what a decoder allocates.
//
// Thread-safety: pure functions.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "model/video_quality.h"

namespace qv {

inline constexpr std::uint8_t kVideoLevels = 3;
// Six encoder slots: 0 to 2 H.264 at levels 0 to 2, 3 to 5 VP8 at levels 0 to 2.
inline constexpr std::uint8_t kEncoderSlots = 6;
inline constexpr std::uint8_t kAllSlots = 0x3F;

struct LevelBox {
  std::uint32_t width = 0;   // the larger side
  std::uint32_t height = 0;  // the smaller side
};

// `level` is 0..2; anything above counts as 2, the lowest quality.
inline VideoQualityPreset level_preset(std::uint8_t level) {
  return video_quality_preset(static_cast<VideoQuality>(std::min<std::uint8_t>(level, 2)));
}
inline LevelBox level_box(std::uint8_t level) {
  const VideoQualityPreset preset = level_preset(level);
  return {preset.width, preset.height};
}
inline std::uint32_t level_fps(std::uint8_t level) { return level_preset(level).frames_per_second; }
inline std::uint32_t level_bit_rate(std::uint8_t level) {
  return level_preset(level).bits_per_second;
}
// A slot sends at most one frame per this spacing: 950 / fps whole milliseconds (31, 63, 95),
// a little under the frame period so that a loop running at the level's own rate never skips.
inline std::chrono::milliseconds level_spacing(std::uint8_t level) {
  return std::chrono::milliseconds(950 / level_fps(level));
}

inline bool fits_level(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  const LevelBox box = level_box(level);
  return std::max(width, height) <= box.width && std::min(width, height) <= box.height;
}

inline std::uint8_t slot_level(std::uint8_t slot) { return slot % 3; }
inline bool slot_is_vp8(std::uint8_t slot) { return slot >= 3; }
inline std::uint8_t slot_bit(std::uint8_t level, bool vp8) {
  return static_cast<std::uint8_t>(1u << (level + (vp8 ? 3 : 0)));
}

}  // namespace qv
