// VideoQuality: the three levels at which a broadcast is encoded, by index.
#pragma once

#include <cstdint>
#include <string_view>

#include "encoding/codec.h"

namespace qv {

enum class VideoQuality : std::uint8_t {
  Hd = 0,      // "HD · 720p"
  Mobile = 1,  // "Mobile · 360p"
  Saver = 2,   // "Saver · 240p"
};

inline constexpr std::uint32_t kVideoQualityCount = 3;

struct VideoQualityPreset {
  std::string_view label;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t frames_per_second;
  std::uint32_t bits_per_second;
};

constexpr VideoQualityPreset video_quality_preset(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::Hd:
      return {"HD · 720p", 1280, 720, 30, 1'800'000};
    case VideoQuality::Mobile:
      return {"Mobile · 360p", 640, 360, 15, 360'000};
    case VideoQuality::Saver:
      break;
  }
  return {"Saver · 240p", 426, 240, 10, 175'000};
}

inline void write_video_quality(RecordWriter& w, VideoQuality quality) {
  w.write_varint(static_cast<std::uint8_t>(quality));
}

inline DecodeResult<VideoQuality> read_video_quality(RecordReader& r) {
  QV_TRY(const std::uint32_t index, r.read_enum_index(kVideoQualityCount));
  return static_cast<VideoQuality>(index);
}

// The playback and upload qualities are also stored on their own, as settings.
template <>
struct RecordCodec<VideoQuality> {
  static void write(RecordWriter& w, VideoQuality v) { write_video_quality(w, v); }
  static DecodeResult<VideoQuality> read(RecordReader& r) { return read_video_quality(r); }
};

}  // namespace qv
