/*
 * Carries voice both ways between the audio devices and the packet sink and source. encode_tick
 * takes captured frames from a queue, encodes them and passes them to the sink; received packets
 * wait in one decoder per peer until mix_tick sums a frame from each, and push_mix resamples the
 * sum into the ring shared with the playback callback. Both ticks must be called regularly: each
 * handles at most one frame per call and paces itself by its own deadline.
 */
#include "media/audio/audio_engine.h"

#include <algorithm>
#include <array>

#include "media/audio/find_audio_device.h"

namespace qv {
namespace {

std::string joined(std::string_view context, const Error& cause) {
  return std::string(context) + ": " + cause.message;
}

// The device's default format in `direction`, when the callbacks can convert it.
Result<DeviceFormat> usable_format(AudioHost& host, const AudioDevice& device,
                                   AudioDirection direction, std::string_view unsupported) {
  QV_TRY(DeviceFormat format, host.default_format(device, direction));
  // A zero sample rate must not get through, since open_output divides by it.
  if (!supported_sample_format(format.format) || format.channels == 0 || format.sample_rate == 0) {
    return fail(std::string(unsupported));
  }
  return format;
}

}  // namespace

AudioEngine::AudioEngine(Clock& clock)
    : clock_(clock),
      queues_(std::make_unique<Queues>()),
      ring_(std::make_shared<PlaybackRing>(kPlaybackRingRoom)) {}

AudioEngine::~AudioEngine() {
  // The streams go before the other members because they run on the callbacks, which in turn were
  // given the queues.
  input_stream_.reset();
  output_stream_.reset();
}

Result<std::unique_ptr<AudioEngine>> AudioEngine::start(AudioHost& host, Clock& clock,
                                                        const DeviceNames& devices,
                                                        bool open_microphone) {
  std::unique_ptr<AudioEngine> engine(new AudioEngine(clock));
  if (auto opened = engine->open_output(host, devices.output_device); !opened) {
    return fail(joined(kCouldNotOpenSpeakers, opened.error()));
  }
  // A speaker failure ends the start, but a microphone failure only leaves a status text and an
  // engine that can still play.
  if (open_microphone) {
    if (auto opened = engine->open_input(host, devices.input_device); !opened) {
      engine->status_text_ = std::string(kListeningOnly) + opened.error().message;
    }
  }
  QV_TRY(engine->encoder_, new_voice_encoder());
  // Both deadlines begin at the present, so the first call of each tick is due at once.
  const AudioInstant now = clock.now();
  engine->encode_deadline_ = now;
  engine->mix_deadline_ = now;
  return engine;
}

Status AudioEngine::open_output(AudioHost& host, std::string_view name) {
  QV_TRY(AudioDevice device, find_audio_device(host, AudioDirection::Output, name));
  if (!device.output) return fail(std::string(kNoOutputSupport));
  QV_TRY(DeviceFormat format,
         usable_format(host, device, AudioDirection::Output, kUnsupportedOutputFormat));
  auto callback = std::make_unique<PlaybackCallback>(ring_, format, queues_->errors);
  QV_TRY(auto stream, host.open_stream(device, AudioDirection::Output, format, *callback));
  // Moving the unique_ptr leaves the callback at its address, so the stream opened on it is not
  // disturbed.
  playback_ = std::move(callback);
  output_stream_ = std::move(stream);
  QV_CHECK(output_stream_->start());
  // Voice samples to advance per device sample: a device at twice the voice rate gives 0.5.
  output_step_ = static_cast<double>(kVoiceSampleRate) / format.sample_rate;
  // Whole samples of 80 ms at the device's rate, in integers so that 44.1 kHz gives 3528.
  ring_limit_ = static_cast<std::size_t>(std::uint64_t{kRingLimitAt48k} * format.sample_rate /
                                         kVoiceSampleRate);
  return ok();
}

Status AudioEngine::open_input(AudioHost& host, std::string_view name) {
  QV_TRY(AudioDevice device, find_audio_device(host, AudioDirection::Input, name));
  if (!device.input) return fail(std::string(kNoInputSupport));
  QV_TRY(DeviceFormat format,
         usable_format(host, device, AudioDirection::Input, kUnsupportedMicrophoneFormat));
  auto callback = std::make_unique<CaptureCallback>(queues_->frames, format, queues_->errors);
  QV_TRY(auto stream, host.open_stream(device, AudioDirection::Input, format, *callback));
  // Started while still local: on failure the stream is destroyed before the callback it uses, and
  // the engine keeps neither.
  if (auto started = stream->start(); !started) return started;
  capture_ = std::move(callback);
  input_stream_ = std::move(stream);
  return ok();
}

void AudioEngine::encode_tick(float input_gain, bool reset, VoiceSink& sink) {
  const AudioInstant now = clock_.now();
  if (reset) {
    level_ = 0;
    encode_deadline_ = now;
    // Throws away sound captured before the reset. The bound keeps the loop finite even if capture
    // goes on adding frames. The sequence number is left alone, so later packets continue the
    // count.
    for (std::size_t i = 0; i < kFrameQueueCapacity; ++i) {
      if (!queues_->frames.try_pop()) break;
    }
    return;
  }
  if (now < encode_deadline_) return;
  std::optional<AudioFrame> frame = queues_->frames.try_pop();
  if (!frame) return;  // the deadline stays: the next tick tries again
  // With D as one frame's duration and a deadline of 0, a tick at 0.5 D sets it to D and keeps the
  // pace; a tick at 3 D finds D already past and sets 4 D.
  encode_deadline_ += kAudioFrameDuration;
  if (encode_deadline_ < now) encode_deadline_ = now + kAudioFrameDuration;  // no catch-up

  // Clamping follows the gain, so a boosted frame clips at full scale, and the level below
  // measures what is actually encoded.
  for (float& x : *frame) x = std::clamp(x * input_gain, -1.0f, 1.0f);
  level_ = frame_rms(*frame);

  std::array<std::uint8_t, kMaxEncodedFrame> payload;
  auto written = encoder_.encode(*frame, payload);
  if (!written) return;  // dropped: nothing goes out and the sequence stays
  // The span covers only the bytes written and points into this call's local array, so it is not
  // valid after the call returns.
  sink.send_voice_packet(sequence_, ByteSpan(payload.data(), *written));
  ++sequence_;
}

void AudioEngine::receive_voice(const PublicKey& peer, VoicePacket packet) {
  auto found = receivers_.find(peer);
  // A peer gets its decoder with its first packet and loses it in mix_tick, on a reset or when
  // idle; a later packet then starts a new one.
  if (found == receivers_.end()) {
    auto receiver = new_voice_decoder(clock_.now());
    if (!receiver) return;  // the peer's next packet tries again
    found = receivers_.emplace(peer, std::move(*receiver)).first;
  }
  found->second.push(std::move(packet), clock_.now());
}

void AudioEngine::receive_from(VoiceSource& source) {
  while (auto received = source.take_received_voice()) {
    receive_voice(received->peer, std::move(received->packet));
  }
}

void AudioEngine::mix_tick(float output_volume, bool reset,
                           const std::map<PublicKey, float>& member_volumes) {
  if (reset) {
    ring_->access().clear();
    receivers_.clear();
    return;
  }
  const AudioInstant now = clock_.now();
  if (now < mix_deadline_) return;
  mix_deadline_ += kAudioFrameDuration;
  if (mix_deadline_ < now) mix_deadline_ = now + kAudioFrameDuration;

  std::erase_if(receivers_, [&](const auto& entry) {
    return now - entry.second.last_arrival() >= kReceiverIdle;
  });

  // Starts as silence and is pushed even with no receivers, so the ring is still fed.
  AudioFrame mix{};
  for (auto& [key, receiver] : receivers_) {
    const auto volume = member_volumes.find(key);
    // A peer without an entry counts as 1.0. The two volumes multiply, and the sum may pass full
    // scale here because push_mix clamps it afterwards.
    const float factor = output_volume * (volume == member_volumes.end() ? 1.0f : volume->second);
    const AudioFrame frame = receiver.next_frame(now);
    for (std::size_t i = 0; i < kAudioFrameSamples; ++i) mix[i] += frame[i] * factor;
  }
  push_mix(mix);
}

void AudioEngine::push_mix(const AudioFrame& mix) {
  PlaybackRing::Access ring = ring_->access();
  // A backlog over the limit is dropped whole, which costs a gap but stops the delay from growing.
  // The test precedes the writing, so the ring can end up over the limit by this frame.
  if (ring.size() > ring_limit_) ring.clear();
  for (float x : mix) {
    x = std::clamp(x, -1.0f, 1.0f);
    // Interpolates between the previous sample and x. With a step of 0.5, positions 0 and 0.5
    // write two samples per x; with a step of 2, every second x writes none. Position and last
    // sample outlive the call, so frames join without a seam.
    while (output_position_ < 1.0) {
      ring.push_back(last_mixed_ + static_cast<float>(output_position_) * (x - last_mixed_));
      output_position_ += output_step_;
    }
    output_position_ -= 1.0;
    last_mixed_ = x;
  }
}

std::optional<std::string> AudioEngine::take_status_text() {
  std::optional<std::string> text = std::move(status_text_);
  // A moved-from optional still holds a value, so without the reset the next call would return a
  // text again.
  status_text_.reset();
  return text;
}

std::optional<std::string> AudioEngine::take_device_disconnect_notice() {
  // Takes one error per call; others stay queued for later calls.
  auto error = queues_->errors.try_pop();
  if (!error) return std::nullopt;
  return std::string(kDeviceDisconnected) + std::string(error->view());
}

}  // namespace qv
