/*
 * Lists devices, picks their formats and opens streams through PortAudio, turning its error codes
 * into readable failures. The host's constructor starts the library and, on success, holds a
 * shared Session whose destruction ends it; a stream takes its own share. open_stream builds a
 * PortAudioStream and opens it, and the caller then calls start(). From there PortAudio drives the
 * StreamCallback through on_buffer, and on_finished reports an end that the destructor did not ask
 * for.
 */
#include "media/audio/portaudio_host.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace qv {

// Pa_Initialize and Pa_Terminate are counted by PortAudio; one pair per session.
struct PortAudioHost::Session {
  Session() = default;
  // A copy would call Pa_Terminate a second time for a single Pa_Initialize.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { Pa_Terminate(); }
};

namespace {

std::string pa_text(PaError code) { return Pa_GetErrorText(code); }

std::optional<AudioDevice> device_at(PaDeviceIndex index) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  if (info == nullptr || info->name == nullptr) return std::nullopt;
  AudioDevice device;
  device.name = info->name;
  device.input = info->maxInputChannels > 0;
  device.output = info->maxOutputChannels > 0;
  // This is PortAudio's own index, which default_format and open_stream cast back to find the
  // device again.
  device.host_id = static_cast<std::uint32_t>(index);
  return device;
}

// Gives 0 for a format that streams here cannot use; open_stream tests for that before it builds a
// stream. The non-interleaved flag is not set, so the channels of a frame lie side by side in one
// buffer.
PaSampleFormat pa_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return paFloat32;
    case SampleFormat::I32:
      return paInt32;
    case SampleFormat::I16:
      return paInt16;
    case SampleFormat::U16:
    case SampleFormat::Other:
      break;
  }
  return 0;
}

class PortAudioStream final : public AudioStream {
 public:
  // The callback is kept by reference, so it must outlive the stream.
  PortAudioStream(std::shared_ptr<PortAudioHost::Session> session, StreamCallback& callback,
                  std::uint16_t channels)
      : session_(std::move(session)), callback_(callback), channels_(channels) {}

  ~PortAudioStream() override {
    if (stream_ == nullptr) return;
    // Set before the abort, because PortAudio calls on_finished when a stream stops; the flag
    // keeps a deliberate close from being reported as a device failure.
    closing_.store(true);
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);  // no callback runs after this returns
  }

  Status open(PaDeviceIndex device, AudioDirection direction, const DeviceFormat& format) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr) return fail("The audio device is not available");
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = format.channels;
    parameters.sampleFormat = pa_format(format.format);
    parameters.suggestedLatency = direction == AudioDirection::Input
                                      ? info->defaultLowInputLatency
                                      : info->defaultLowOutputLatency;
    input_ = direction == AudioDirection::Input;
    // A stream runs in one direction, so the other side's parameters are null. The buffer length
    // is left to PortAudio and may differ from one callback to the next. PortAudio keeps the this
    // pointer for its callbacks, so the object must stay at its address while the stream is open.
    const PaError opened =
        Pa_OpenStream(&stream_, input_ ? &parameters : nullptr, input_ ? nullptr : &parameters,
                      format.sample_rate, paFramesPerBufferUnspecified, paNoFlag, &on_buffer, this);
    if (opened != paNoError) {
      // With the pointer null, the destructor does not abort or close a stream that never opened.
      stream_ = nullptr;
      return fail("Could not open the audio stream: " + pa_text(opened));
    }
    // PortAudio accepts this callback only while the stream is stopped, so it is set here, before
    // start().
    Pa_SetStreamFinishedCallback(stream_, &on_finished);
    return ok();
  }

  Status start() override {
    const PaError started = Pa_StartStream(stream_);
    if (started != paNoError) return fail("Could not start the audio stream: " + pa_text(started));
    return ok();
  }

 private:
  static int on_buffer(const void* input, void* output, unsigned long frames,
                       const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    // Both directions share one callback that takes a mutable pointer, hence the cast; input
    // samples still belong to PortAudio and are meant to be read only.
    void* samples = self->input_ ? const_cast<void*>(input) : output;
    // A frame holds one sample per channel: 480 stereo frames are passed on as 960 samples.
    if (samples != nullptr) self->callback_.on_samples(samples, frames * self->channels_);
    return paContinue;
  }

  // PortAudio ends a stream on its own only when the device failed under it.
  static void on_finished(void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    if (!self->closing_.load()) self->callback_.on_stream_error(kAudioDeviceStopped);
  }

  // The destructor's body closes the stream before this share is released, so Pa_Terminate cannot
  // come first even when the stream holds the last share.
  std::shared_ptr<PortAudioHost::Session> session_;
  StreamCallback& callback_;
  std::uint16_t channels_;
  bool input_ = false;
  PaStream* stream_ = nullptr;
  // Atomic because on_finished may read it on a PortAudio thread while the destructor sets it.
  std::atomic<bool> closing_{false};
};

}  // namespace

PortAudioHost::PortAudioHost() {
  const PaError started = Pa_Initialize();
  if (started == paNoError) {
    session_ = std::make_shared<Session>();
  } else {
    start_error_ = "Could not start the audio system: " + pa_text(started);
  }
}

Result<std::vector<AudioDevice>> PortAudioHost::devices() {
  if (!session_) return fail(start_error_);
  const PaDeviceIndex count = Pa_GetDeviceCount();
  // A negative count is a PortAudio error code, not a number of devices.
  if (count < 0) return fail("Could not list the audio devices: " + pa_text(count));
  std::vector<AudioDevice> devices;
  for (PaDeviceIndex i = 0; i < count; ++i) {
    // A device without details is left out, so a device's place in the list can differ from its
    // host_id.
    if (auto device = device_at(i)) devices.push_back(std::move(*device));
  }
  return devices;
}

std::optional<AudioDevice> PortAudioHost::default_device(AudioDirection direction) {
  if (!session_) return std::nullopt;
  const PaDeviceIndex index =
      direction == AudioDirection::Input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  if (index == paNoDevice) return std::nullopt;
  return device_at(index);
}

Result<DeviceFormat> PortAudioHost::default_format(const AudioDevice& device,
                                                   AudioDirection direction) {
  if (!session_) return fail(start_error_);
  const PaDeviceInfo* info = Pa_GetDeviceInfo(static_cast<PaDeviceIndex>(device.host_id));
  if (info == nullptr) return fail("The audio device is not available");
  const int channels =
      direction == AudioDirection::Input ? info->maxInputChannels : info->maxOutputChannels;
  DeviceFormat format;
  // A negative rate is raised to 0 first, since converting a negative double to an unsigned
  // integer is undefined.
  format.sample_rate = static_cast<std::uint32_t>(std::max(info->defaultSampleRate, 0.0));
  // An 8-channel device gives 2 and a mono one 1; a device without channels in this direction
  // gives 0, not an error.
  format.channels = static_cast<std::uint16_t>(std::clamp(channels, 0, 2));
  format.format = SampleFormat::F32;
  return format;
}

Result<std::unique_ptr<AudioStream>> PortAudioHost::open_stream(const AudioDevice& device,
                                                                AudioDirection direction,
                                                                const DeviceFormat& format,
                                                                StreamCallback& callback) {
  if (!session_) return fail(start_error_);
  if (pa_format(format.format) == 0) return fail("The audio device's format is not supported");
  auto stream = std::make_unique<PortAudioStream>(session_, callback, format.channels);
  QV_CHECK(stream->open(static_cast<PaDeviceIndex>(device.host_id), direction, format));
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace qv
