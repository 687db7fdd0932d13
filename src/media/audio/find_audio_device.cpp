/*
 * Resolves a name to a device through the host, failing with a text when none fits.
 */
#include "media/audio/find_audio_device.h"

#include <string>

namespace qv {

Result<AudioDevice> find_audio_device(AudioHost& host, AudioDirection direction,
                                      std::string_view name) {
  if (name.empty()) {
    if (auto device = host.default_device(direction)) return *device;
    return fail(std::string(direction == AudioDirection::Input ? kNoMicrophone : kNoAudioOutput));
  }
  QV_TRY(auto devices, host.devices());
  for (AudioDevice& device : devices) {
    // When two devices share a name, the first in the host's order wins.
    if (device.name == name) return std::move(device);
  }
  return fail(std::string(kDeviceGone));
}

}  // namespace qv
