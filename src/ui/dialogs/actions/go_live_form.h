// The forms of the stream dialogs. "Go live": the stream's title, its audience, the capture
// sources listed when the dialog was first drawn with the one chosen, and the highest quality
// level offered. "Playback quality": whose stream it is.
//
// Thread-safety: a value type; interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/video/frame_source.h"
#include "crypto/public_key.h"

namespace qv {

struct GoLiveForm {
  std::string title;
  std::optional<std::uint64_t> audience;  // a voice channel of the open server
  std::vector<CaptureSource> sources;
  std::optional<std::size_t> chosen;  // index into `sources`
  std::uint8_t level = 0;             // 0 HD, 1 Mobile, 2 Saver
  bool sources_listed = false;
};

struct PlaybackQualityForm {
  PublicKey streamer;
};

}  // namespace qv
