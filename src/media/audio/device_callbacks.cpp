/*
 * Converts between interleaved device buffers and mono float samples on the device threads. Each
 * callback object switches on its stream's format, views the raw buffer as that type and passes
 * through a typed wrapper into one shared template, record or play. Capture keeps its resampling
 * position and its partly filled frame in CaptureState, so a 20 ms frame may span several buffers.
 * Playback carries nothing from one buffer to the next except what waits in the ring.
 */
#include "media/audio/device_callbacks.h"

#include <algorithm>

#include "media/audio/sample_format.h"

namespace qv {
namespace {

template <class Sample>
void record(CaptureState& state, std::span<const Sample> samples) {
  const std::size_t channels = state.channels;
  if (channels == 0) return;
  const std::size_t frames = samples.size() / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += sample_to_float(samples[f * channels + c]);
    const float current = sum / static_cast<float>(channels);
    // position is where the next output sample falls between previous (0) and current (1). At 96
    // kHz step is 2: one input frame emits a sample and leaves position at 1, the next emits none
    // and brings it back to 0. At 24 kHz step is 0.5 and each input frame emits two samples, at 0
    // and 0.5.
    while (state.position < 1.0) {
      state.buffer[state.fill++] =
          state.previous + static_cast<float>(state.position) * (current - state.previous);
      state.position += state.step;
      if (state.fill == kAudioFrameSamples) {
        state.frames->try_push(state.buffer);  // a full queue drops the newest frame
        // Reset even when the push failed, or the next write would land past the end of buffer.
        state.fill = 0;
      }
    }
    state.position -= 1.0;
    state.previous = current;
  }
}

template <class Sample>
void play(PlaybackRing& ring, std::uint16_t channels, std::span<Sample> samples) {
  // Taken once and held for the whole buffer, so the worker cannot change the ring halfway through
  // it.
  auto access = ring.try_access();
  if (!access || channels == 0) {
    std::fill(samples.begin(), samples.end(), silent_sample<Sample>());
    return;
  }
  const std::size_t frames = samples.size() / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    const Sample value = sample_from_float<Sample>(access->pop_front());
    std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(f * channels), channels, value);
  }
  // Samples beyond the last whole frame are silenced, not left unwritten: 7 stereo samples make 3
  // frames and one silent sample.
  std::fill(samples.begin() + static_cast<std::ptrdiff_t>(frames * channels), samples.end(),
            silent_sample<Sample>());
}

// count is in samples, not bytes; the caller's format switch must match the buffer's real type.
template <class Sample>
std::span<Sample> typed(void* samples, std::size_t count) {
  return {static_cast<Sample*>(samples), count};
}

}  // namespace

StreamErrorText StreamErrorText::from(std::string_view text) {
  StreamErrorText out;
  // text[length] is the first byte left out. If a three-byte character fills bytes 198 to 200,
  // length starts at 200 and backs off to 198, dropping the character whole.
  std::size_t length = std::min(text.size(), out.bytes.size());
  // Never end inside a UTF-8 sequence: back off over continuation bytes.
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::copy_n(text.data(), length, out.bytes.data());
  // At most 200, so it fits in eight bits.
  out.length = static_cast<std::uint8_t>(length);
  return out;
}

CaptureState::CaptureState(FrameQueue& queue, std::uint16_t channel_count,
                           std::uint32_t sample_rate)
    : frames(&queue),
      channels(channel_count),
      step(static_cast<double>(sample_rate) / kVoiceSampleRate) {}

void record_f32(CaptureState& state, std::span<const float> samples) { record(state, samples); }
void record_i32(CaptureState& state, std::span<const std::int32_t> samples) {
  record(state, samples);
}
void record_i16(CaptureState& state, std::span<const std::int16_t> samples) {
  record(state, samples);
}
void record_u16(CaptureState& state, std::span<const std::uint16_t> samples) {
  record(state, samples);
}

void play_f32(PlaybackRing& ring, std::uint16_t channels, std::span<float> samples) {
  play(ring, channels, samples);
}
void play_i32(PlaybackRing& ring, std::uint16_t channels, std::span<std::int32_t> samples) {
  play(ring, channels, samples);
}
void play_i16(PlaybackRing& ring, std::uint16_t channels, std::span<std::int16_t> samples) {
  play(ring, channels, samples);
}
void play_u16(PlaybackRing& ring, std::uint16_t channels, std::span<std::uint16_t> samples) {
  play(ring, channels, samples);
}

void report_stream_error(StreamErrorQueue& errors, std::string_view text) {
  errors.try_push(StreamErrorText::from(text));
}

// Keep in step with the switches in both on_samples: a format accepted here without a case there
// would leave the output buffer unwritten.
bool supported_sample_format(SampleFormat format) {
  return format == SampleFormat::F32 || format == SampleFormat::I32 ||
         format == SampleFormat::I16 || format == SampleFormat::U16;
}

// Shares ownership of the ring but only points to the error queue, which must outlive the
// callback.
PlaybackCallback::PlaybackCallback(std::shared_ptr<PlaybackRing> ring, DeviceFormat format,
                                   StreamErrorQueue& errors)
    : ring_(std::move(ring)), format_(format), errors_(&errors) {}

void PlaybackCallback::on_samples(void* samples, std::size_t count) {
  switch (format_.format) {
    case SampleFormat::F32:
      play_f32(*ring_, format_.channels, typed<float>(samples, count));
      break;
    case SampleFormat::I32:
      play_i32(*ring_, format_.channels, typed<std::int32_t>(samples, count));
      break;
    case SampleFormat::I16:
      play_i16(*ring_, format_.channels, typed<std::int16_t>(samples, count));
      break;
    case SampleFormat::U16:
      play_u16(*ring_, format_.channels, typed<std::uint16_t>(samples, count));
      break;
    case SampleFormat::Other:
      break;
  }
}

void PlaybackCallback::on_stream_error(std::string_view text) {
  report_stream_error(*errors_, text);
}

// Both queues are held by pointer and must outlive the callback; channel count and rate live on in
// state_.
CaptureCallback::CaptureCallback(FrameQueue& frames, DeviceFormat format, StreamErrorQueue& errors)
    : state_(frames, format.channels, format.sample_rate),
      format_(format.format),
      errors_(&errors) {}

void CaptureCallback::on_samples(void* samples, std::size_t count) {
  switch (format_) {
    case SampleFormat::F32:
      record_f32(state_, typed<const float>(samples, count));
      break;
    case SampleFormat::I32:
      record_i32(state_, typed<const std::int32_t>(samples, count));
      break;
    case SampleFormat::I16:
      record_i16(state_, typed<const std::int16_t>(samples, count));
      break;
    case SampleFormat::U16:
      record_u16(state_, typed<const std::uint16_t>(samples, count));
      break;
    case SampleFormat::Other:
      break;
  }
}

void CaptureCallback::on_stream_error(std::string_view text) {
  report_stream_error(*errors_, text);
}

}  // namespace qv
