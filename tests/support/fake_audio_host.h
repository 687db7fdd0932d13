// FakeAudioHost: an audio device layer for tests, driven sample by sample.
//
// Tests declare devices with their formats and the defaults, make enumeration, opening or
// starting fail, and then stand in for the device threads: record() hands samples to an
// input stream's callback, play() asks an output stream's callback for samples, fail() raises
// a stream error. Nothing runs by itself, so time passes only as the test says.
//
// Thread-safety: configure the host and open streams on one thread; a stream may then be
// driven from one other thread (a device thread) while the engine runs. The stream registry
// is guarded, so stream() may be asked from either side.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/audio/audio_host.h"

namespace qv::test {

class FakeAudioHost;

class FakeAudioStream final : public AudioStream {
 public:
  FakeAudioStream(FakeAudioHost& host, AudioDirection direction, DeviceFormat format,
                  StreamCallback& callback, std::optional<std::string> start_failure);
  ~FakeAudioStream() override;

  Status start() override;

  bool started() const { return started_; }
  AudioDirection direction() const { return direction_; }
  const DeviceFormat& format() const { return format_; }
  StreamCallback& callback() { return callback_; }

  // As the device's input thread: hands `samples` (interleaved) to the callback.
  template <class Sample>
  void record(std::span<const Sample> samples) {
    callback_.on_samples(const_cast<Sample*>(samples.data()), samples.size());
  }
  template <class Sample>
  void record(const std::vector<Sample>& samples) {
    record(std::span<const Sample>(samples));
  }
  // As the device's output thread: a buffer of `frames` frames, filled by the callback.
  template <class Sample>
  std::vector<Sample> play(std::size_t frames) {
    std::vector<Sample> buffer(frames * format_.channels, Sample(123));
    callback_.on_samples(buffer.data(), buffer.size());
    return buffer;
  }
  // As either thread: the stream failed.
  void fail(std::string_view text) { callback_.on_stream_error(text); }

 private:
  FakeAudioHost& host_;
  AudioDirection direction_;
  DeviceFormat format_;
  StreamCallback& callback_;
  std::optional<std::string> start_failure_;
  bool started_ = false;
};

class FakeAudioHost final : public AudioHost {
 public:
  // A device with a format for each direction it serves (none: it does not serve it).
  void add_device(std::string name, std::optional<DeviceFormat> input,
                  std::optional<DeviceFormat> output);
  void set_default(AudioDirection direction, std::optional<std::string> name);
  void fail_enumeration(std::string text) { enumeration_failure_ = std::move(text); }
  void fail_open(AudioDirection direction, std::string text);
  void fail_start(AudioDirection direction, std::string text);

  // The open stream of that direction, none when none is open.
  FakeAudioStream* stream(AudioDirection direction);
  // Streams opened so far in that direction.
  int opened(AudioDirection direction) const;
  // The directions of the streams closed so far, in closing order.
  std::vector<AudioDirection> closed_order() const;

  Result<std::vector<AudioDevice>> devices() override;
  std::optional<AudioDevice> default_device(AudioDirection direction) override;
  Result<DeviceFormat> default_format(const AudioDevice& device, AudioDirection direction) override;
  Result<std::unique_ptr<AudioStream>> open_stream(const AudioDevice& device,
                                                   AudioDirection direction,
                                                   const DeviceFormat& format,
                                                   StreamCallback& callback) override;

 private:
  friend class FakeAudioStream;
  void closed(FakeAudioStream* stream);

  struct Entry {
    AudioDevice device;
    std::optional<DeviceFormat> input;
    std::optional<DeviceFormat> output;
  };
  std::vector<Entry> entries_;
  std::optional<std::string> default_input_;
  std::optional<std::string> default_output_;
  std::optional<std::string> enumeration_failure_;
  std::map<AudioDirection, std::string> open_failures_;
  std::map<AudioDirection, std::string> start_failures_;
  mutable std::mutex mutex_;
  std::map<AudioDirection, FakeAudioStream*> streams_;
  std::map<AudioDirection, int> opened_;
  std::vector<AudioDirection> closed_order_;
};

// 48 kHz mono float: the simplest device there is.
inline constexpr DeviceFormat kMono48k{48'000, 1, SampleFormat::F32};

}  // namespace qv::test
