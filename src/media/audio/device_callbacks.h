// What the device threads do: move samples between the devices, the playback ring and the
// frame queue, and pass stream errors on. Every decision is taken on the worker.
//
// The input side turns each device frame into one mono value (the mean of its channels),
// resamples linearly to 48 kHz and cuts 960-sample frames, which it offers to the frame queue
// without waiting: when the worker is behind, the newest frame is dropped. The output side
// pops one ring sample per device frame and writes it to every channel; when the worker holds
// the ring it plays silence for that buffer rather than wait.
//
// Thread-safety: each callback object is called by its stream's device thread only; the
// queues and the ring it reaches are safe to share with the worker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "media/audio/audio_frame.h"
#include "media/audio/audio_host.h"
#include "media/audio/lock_free_queue.h"
#include "media/audio/playback_ring.h"

namespace qv {

// At most 5 frames (100 ms) wait for the worker.
inline constexpr std::size_t kFrameQueueCapacity = 5;
inline constexpr std::size_t kStreamErrorCapacity = 3;

// A stream error's text held in place, so that reporting one does not allocate.
struct StreamErrorText {
  std::array<char, 200> bytes{};
  std::uint8_t length = 0;

  static StreamErrorText from(std::string_view text);  // cut to fit, at a character boundary
  std::string_view view() const { return {bytes.data(), length}; }
};

using FrameQueue = LockFreeQueue<AudioFrame, kFrameQueueCapacity>;
using StreamErrorQueue = LockFreeQueue<StreamErrorText, kStreamErrorCapacity>;

// The input callback's state.
struct CaptureState {
  CaptureState(FrameQueue& queue, std::uint16_t channels, std::uint32_t sample_rate);

  FrameQueue* frames;
  std::uint16_t channels;
  double step;  // input rate / 48000
  double position = 0;
  float previous = 0;
  AudioFrame buffer{};
  std::size_t fill = 0;  // 0..959
};

// One family per sample format; `samples` is the device's interleaved buffer. A trailing
// incomplete frame is ignored.
void record_f32(CaptureState& state, std::span<const float> samples);
void record_i32(CaptureState& state, std::span<const std::int32_t> samples);
void record_i16(CaptureState& state, std::span<const std::int16_t> samples);
void record_u16(CaptureState& state, std::span<const std::uint16_t> samples);

void play_f32(PlaybackRing& ring, std::uint16_t channels, std::span<float> samples);
void play_i32(PlaybackRing& ring, std::uint16_t channels, std::span<std::int32_t> samples);
void play_i16(PlaybackRing& ring, std::uint16_t channels, std::span<std::int16_t> samples);
void play_u16(PlaybackRing& ring, std::uint16_t channels, std::span<std::uint16_t> samples);

// Offers the text to the worker without waiting; with three already waiting it is dropped.
void report_stream_error(StreamErrorQueue& errors, std::string_view text);

// The callback of an output stream: plays the ring in the stream's format.
class PlaybackCallback final : public StreamCallback {
 public:
  // `format.format` must be one of the four supported formats.
  PlaybackCallback(std::shared_ptr<PlaybackRing> ring, DeviceFormat format,
                   StreamErrorQueue& errors);
  void on_samples(void* samples, std::size_t count) override;
  void on_stream_error(std::string_view text) override;

 private:
  std::shared_ptr<PlaybackRing> ring_;
  DeviceFormat format_;
  StreamErrorQueue* errors_;
};

// The callback of an input stream: records into frames in the stream's format.
class CaptureCallback final : public StreamCallback {
 public:
  // `format.format` must be one of the four supported formats.
  CaptureCallback(FrameQueue& frames, DeviceFormat format, StreamErrorQueue& errors);
  void on_samples(void* samples, std::size_t count) override;
  void on_stream_error(std::string_view text) override;

 private:
  CaptureState state_;
  SampleFormat format_;
  StreamErrorQueue* errors_;
};

// True for the four formats the callbacks convert.
bool supported_sample_format(SampleFormat format);

}  // namespace qv
