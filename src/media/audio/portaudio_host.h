// PortAudioHost: the program's audio device layer, over PortAudio.
//
// PortAudio converts between its streams and the hardware, so every stream here is 32-bit
// float at the device's default rate, with at most two channels (voice is mixed to mono on
// the way in and copied to every channel on the way out). A device's list and defaults are
// those PortAudio found when the host was opened: open a new host to see devices plugged in
// since. A stream that stops on its own (the device went away) reports it as a stream error.
//
// Thread-safety: a host and its streams are used from one thread at a time; streams keep the
// PortAudio session alive, so they may outlive the host object.
#pragma once

#include <memory>
#include <string>

#include "media/audio/audio_host.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kAudioDeviceStopped = "The audio device stopped";

class PortAudioHost final : public AudioHost {
 public:
  // Starts PortAudio. When it cannot start, the host has no default devices and its listing,
  // formats and streams fail with PortAudio's reason.
  PortAudioHost();

  Result<std::vector<AudioDevice>> devices() override;
  std::optional<AudioDevice> default_device(AudioDirection direction) override;
  Result<DeviceFormat> default_format(const AudioDevice& device, AudioDirection direction) override;
  Result<std::unique_ptr<AudioStream>> open_stream(const AudioDevice& device,
                                                   AudioDirection direction,
                                                   const DeviceFormat& format,
                                                   StreamCallback& callback) override;

  struct Session;

 private:
  std::shared_ptr<Session> session_;  // none when PortAudio did not start
  std::string start_error_;
};

}  // namespace qv
