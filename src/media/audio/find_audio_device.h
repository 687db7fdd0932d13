// find_audio_device: the device a voice setting names.
//
// An empty name means the system's default device of the direction ("System default" in the
// voice settings); any other name must equal a device's name byte for byte. A named device is
// looked for among the devices of both directions: whether it can serve the direction asked
// for is the caller's question, so that it can say so in its own words.
//
// Thread-safety: as the host's.
#pragma once

#include <string_view>

#include "media/audio/audio_host.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kNoMicrophone = "No microphone found";
inline constexpr std::string_view kNoAudioOutput = "No audio output found";
inline constexpr std::string_view kDeviceGone = "The selected audio device is no longer connected";

Result<AudioDevice> find_audio_device(AudioHost& host, AudioDirection direction,
                                      std::string_view name);

}  // namespace qv
