// AudioHost: the audio device layer the engine opens its streams through.
//
// A host lists the system's devices (both directions, in its own order), names the default
// device of each direction, tells a device's default format and builds streams. The program
// uses the PortAudio host (portaudio_host.h); tests use a fake that they drive sample by
// sample. The engine only ever sees this interface.
//
// Thread-safety: a host and its streams are used from one thread (the worker); only the
// StreamCallback runs on the device threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/audio/sample_format.h"
#include "platform/result.h"

namespace qv {

enum class AudioDirection : std::uint8_t { Input, Output };

struct AudioDevice {
  std::string name;
  bool input = false;         // a capture endpoint
  bool output = false;        // a render endpoint
  std::uint32_t host_id = 0;  // the host's own handle of the device

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// A device's format for one direction. channels counts interleaved samples per frame.
struct DeviceFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::Other;

  friend bool operator==(const DeviceFormat&, const DeviceFormat&) = default;
};

// What a stream calls on its device thread. Neither call may block or allocate.
class StreamCallback {
 public:
  virtual ~StreamCallback() = default;
  // `samples` holds `count` interleaved samples in the stream's format (a whole number of
  // frames): an input stream hands them over to be read, an output stream to be filled.
  virtual void on_samples(void* samples, std::size_t count) = 0;
  // The stream failed; `text` says how, in words for the user.
  virtual void on_stream_error(std::string_view text) = 0;
};

// An open stream. Destroying it stops and closes the device; once the destructor has
// returned, its callback is never called again.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual Status start() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Every device of the system, both directions, in the host's order. Devices whose name
  // cannot be read are left out. An error is the host's own enumeration failure.
  virtual Result<std::vector<AudioDevice>> devices() = 0;
  // The system's default device of a direction, none when there is none.
  virtual std::optional<AudioDevice> default_device(AudioDirection direction) = 0;
  // The device's default (mix) format in that direction.
  virtual Result<DeviceFormat> default_format(const AudioDevice& device,
                                              AudioDirection direction) = 0;
  // Builds a stream in `format` with the host's default buffer size; it does not run until
  // start(). `callback` must outlive the stream.
  virtual Result<std::unique_ptr<AudioStream>> open_stream(const AudioDevice& device,
                                                           AudioDirection direction,
                                                           const DeviceFormat& format,
                                                           StreamCallback& callback) = 0;
};

}  // namespace qv
