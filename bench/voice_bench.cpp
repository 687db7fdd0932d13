// Voice: what the engine costs and what delay it adds.
//
// CPU time per 20 ms frame, each set against bare Opus on the same frames in the same run:
//   - encoding one stream (the input callback, the frame queue, gain, level and Opus) against
//     opus_encode_float alone with the same settings;
//   - decoding and mixing ten speakers (ten jitter buffers, the mix, the resampling push into
//     the ring and the output callback) against ten bare opus_decode_float calls.
// Then the delay our side adds, simulated on a clock the bench moves: from the input callback
// to the outgoing sink, and from the incoming source to the output callback (jitter buffer
// included), beside the 150 ms one-way budget of ITU-T G.114.
#include <benchmark/benchmark.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "baseline_reporter.h"
#include "media/audio/audio_engine.h"
#include "media/audio/voice_codec.h"
#include "support/fake_audio_host.h"
#include "support/manual_clock.h"

namespace {

using namespace qv;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::size_t kClipFrames = 50;  // one second, played in a loop
constexpr int kSpeakers = 10;

// A voiced sound: a gliding 150 Hz fundamental and its harmonics under a slow swell.
std::vector<AudioFrame> clip() {
  std::vector<AudioFrame> frames(kClipFrames);
  for (std::size_t n = 0; n < kClipFrames * kAudioFrameSamples; ++n) {
    const double t = static_cast<double>(n) / kVoiceSampleRate;
    const double pitch = 150 + 40 * std::sin(2 * std::numbers::pi * 1.3 * t);
    double x = 0;
    for (int h = 1; h <= 6; ++h) x += std::sin(2 * std::numbers::pi * pitch * h * t + h) / h;
    frames[n / kAudioFrameSamples][n % kAudioFrameSamples] =
        static_cast<float>(0.25 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 2.1 * t)) * x);
  }
  return frames;
}

const std::vector<AudioFrame>& frames() {
  static const std::vector<AudioFrame> all = clip();
  return all;
}

const std::vector<Bytes>& packets() {
  static const std::vector<Bytes> all = [] {
    auto encoder = new_voice_encoder();
    std::vector<Bytes> out;
    for (const AudioFrame& frame : frames()) {
      Bytes packet(kMaxEncodedFrame);
      packet.resize(encoder->encode(frame, packet).value());
      out.push_back(std::move(packet));
    }
    return out;
  }();
  return all;
}

OpusEncoder* bare_encoder() {
  int code = 0;
  OpusEncoder* encoder = opus_encoder_create(48'000, 1, OPUS_APPLICATION_VOIP, &code);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24'000));
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(6));
  opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(8));
  opus_encoder_ctl(encoder, OPUS_SET_DTX(1));
  return encoder;
}

// A device layer with one 48 kHz mono float device for each direction.
struct Devices {
  Devices() {
    host.add_device("Microphone", test::kMono48k, std::nullopt);
    host.add_device("Speakers", std::nullopt, test::kMono48k);
    host.set_default(AudioDirection::Input, "Microphone");
    host.set_default(AudioDirection::Output, "Speakers");
  }
  std::unique_ptr<AudioEngine> start(bool microphone) {
    return std::move(AudioEngine::start(host, clock, {}, microphone).value());
  }
  test::FakeAudioHost host;
  ManualClock clock{1'700'000'000'000};
};

class CountingSink final : public VoiceSink {
 public:
  void send_voice_packet(std::uint32_t, ByteSpan payload) override { bytes += payload.size(); }
  std::size_t bytes = 0;
};

void BM_BareOpusEncode(benchmark::State& state) {
  OpusEncoder* encoder = bare_encoder();
  std::uint8_t out[kMaxEncodedFrame];
  std::size_t i = 0;
  for (auto _ : state) {
    const AudioFrame& frame = frames()[i++ % kClipFrames];
    benchmark::DoNotOptimize(
        opus_encode_float(encoder, frame.data(), kAudioFrameSamples, out, sizeof out));
  }
  opus_encoder_destroy(encoder);
}
BENCHMARK(BM_BareOpusEncode);

void BM_EngineEncode(benchmark::State& state) {
  Devices devices;
  auto engine = devices.start(true);
  StreamCallback& microphone = devices.host.stream(AudioDirection::Input)->callback();
  CountingSink sink;
  std::size_t i = 0;
  for (auto _ : state) {
    AudioFrame frame = frames()[i++ % kClipFrames];
    microphone.on_samples(frame.data(), frame.size());
    devices.clock.advance(kAudioFrameDuration);
    engine->encode_tick(1.0f, false, sink);
  }
  benchmark::DoNotOptimize(sink.bytes);
}
BENCHMARK(BM_EngineEncode);

void BM_BareOpusDecode10(benchmark::State& state) {
  std::vector<OpusDecoder*> decoders;
  for (int s = 0; s < kSpeakers; ++s) {
    int code = 0;
    decoders.push_back(opus_decoder_create(48'000, 1, &code));
  }
  AudioFrame out;
  std::size_t i = 0;
  for (auto _ : state) {
    for (int s = 0; s < kSpeakers; ++s) {
      const Bytes& packet = packets()[(i + static_cast<std::size_t>(s) * 7) % kClipFrames];
      benchmark::DoNotOptimize(opus_decode_float(
          decoders[static_cast<std::size_t>(s)], packet.data(),
          static_cast<opus_int32>(packet.size()), out.data(), kAudioFrameSamples, 0));
    }
    ++i;
  }
  for (OpusDecoder* decoder : decoders) opus_decoder_destroy(decoder);
}
BENCHMARK(BM_BareOpusDecode10);

void BM_EngineDecodeMix10(benchmark::State& state) {
  Devices devices;
  auto engine = devices.start(false);
  StreamCallback& speakers = devices.host.stream(AudioDirection::Output)->callback();
  const std::map<PublicKey, float> volumes;
  AudioFrame played;
  std::uint32_t sequence = 0;
  for (auto _ : state) {
    for (int s = 0; s < kSpeakers; ++s) {
      PublicKey peer{};
      peer.bytes[0] = static_cast<std::uint8_t>(s + 1);
      const Bytes& packet = packets()[(sequence + static_cast<std::size_t>(s) * 7) % kClipFrames];
      engine->receive_voice(peer, VoicePacket{1, sequence, packet});
    }
    engine->mix_tick(1.0f, false, volumes);
    speakers.on_samples(played.data(), played.size());
    devices.clock.advance(kAudioFrameDuration);
    ++sequence;
  }
}
BENCHMARK(BM_EngineDecodeMix10);

// --- Delay, on a simulated clock ---------------------------------------------------------

// Delays in milliseconds: mean and worst over the frames of a run.
struct Delay {
  double mean = 0;
  double worst = 0;
};

Delay summarise(const std::vector<double>& delays) {
  Delay d;
  for (double x : delays) {
    d.mean += x;
    d.worst = std::max(d.worst, x);
  }
  if (!delays.empty()) d.mean /= static_cast<double>(delays.size());
  return d;
}

double ms_between(AudioInstant from, AudioInstant to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The device hands over 10 ms of samples every 10 ms; the worker ticks every 4 ms, out of
// phase with it. A frame's delay runs from the callback that handed over its first sample to
// the tick that gives its packet to the sink.
Delay capture_to_sink() {
  Devices devices;
  auto engine = devices.start(true);
  StreamCallback& microphone = devices.host.stream(AudioDirection::Input)->callback();
  struct Timing final : VoiceSink {
    void send_voice_packet(std::uint32_t sequence, ByteSpan) override {
      sent.emplace_back(sequence, clock->now());
    }
    ManualClock* clock = nullptr;
    std::vector<std::pair<std::uint32_t, AudioInstant>> sent;
  } sink;
  sink.clock = &devices.clock;
  const AudioInstant start = devices.clock.now();
  std::vector<AudioInstant> callbacks;  // when each 480-sample buffer was handed over
  std::vector<float> buffer(480);
  const auto callback_at = [&](int c) { return start + microseconds(10'000 * (c + 1)); };
  const auto tick_at = [&](int t) { return start + microseconds(1'300 + 4'000 * t); };
  int c = 0;
  int t = 0;
  while (c < 500) {  // five seconds
    if (callback_at(c) <= tick_at(t)) {
      devices.clock.set_now(callback_at(c));
      const AudioFrame& frame = frames()[static_cast<std::size_t>(c / 2) % kClipFrames];
      std::copy_n(frame.begin() + (c % 2) * 480, 480, buffer.begin());
      microphone.on_samples(buffer.data(), buffer.size());
      callbacks.push_back(callback_at(c++));
    } else {
      devices.clock.set_now(tick_at(t++));
      engine->encode_tick(1.0f, false, sink);
    }
  }
  // At 48 kHz frame n starts with device sample 960·n − 1 (the input side's one-sample lag).
  std::vector<double> delays;
  for (const auto& [sequence, at] : sink.sent) {
    if (sequence == 0) continue;
    const std::size_t first = 960 * static_cast<std::size_t>(sequence) - 1;
    delays.push_back(ms_between(callbacks[first / 480], at));
  }
  return summarise(delays);
}

// Packets reach the incoming source every 20 ms; the worker takes them at its next 4 ms tick
// and mixes on its 20 ms deadline; the device asks for 10 ms every 10 ms. A packet's delay
// runs from its arrival at the source to the output callback that takes its first sample.
Delay source_to_playback() {
  Devices devices;
  auto engine = devices.start(false);
  StreamCallback& speakers = devices.host.stream(AudioDirection::Output)->callback();
  const PublicKey peer{Bytes32{1}};
  const std::map<PublicKey, float> volumes;
  const AudioInstant start = devices.clock.now();
  const auto arrival_at = [&](int p) { return start + microseconds(7'100 + 20'000 * p); };
  const auto tick_at = [&](int t) { return start + microseconds(1'300 + 4'000 * t); };
  const auto callback_at = [&](int c) { return start + microseconds(10'000 * (c + 1)); };

  std::deque<std::uint32_t> source;  // arrived, not yet taken by a tick
  // What the ring holds, front first: runs of samples and the sequence each came from (none
  // for silence), so that the callback can tell when a packet's first sample leaves.
  struct Run {
    std::optional<std::uint32_t> sequence;
    std::size_t samples;
    bool started = false;
  };
  std::deque<Run> ring;
  std::vector<double> delays;
  std::vector<float> buffer(480);
  int p = 0;
  int t = 0;
  int c = 0;
  while (c < 500) {
    const AudioInstant next_arrival = arrival_at(p);
    const AudioInstant next_tick = tick_at(t);
    const AudioInstant next_callback = callback_at(c);
    if (next_arrival <= next_tick && next_arrival <= next_callback) {
      source.push_back(static_cast<std::uint32_t>(p++));
    } else if (next_tick <= next_callback) {
      devices.clock.set_now(next_tick);
      ++t;
      for (std::uint32_t sequence : source) {
        engine->receive_voice(peer, VoicePacket{1, sequence, packets()[sequence % kClipFrames]});
      }
      source.clear();
      const std::size_t before = engine->playback_queued();
      engine->mix_tick(1.0f, false, volumes);
      const std::size_t after = engine->playback_queued();
      if (after == before) continue;     // not yet due
      if (after < before) ring.clear();  // cut back past 80 ms
      // A playing receiver has just decoded (or rebuilt) the frame before its next one.
      const auto& receivers = engine->receivers();
      std::optional<std::uint32_t> played;
      if (!receivers.empty() && receivers.begin()->second.playing()) {
        played = receivers.begin()->second.next_sequence() - 1;
      }
      ring.push_back({played, after < before ? after : after - before});
    } else {
      devices.clock.set_now(next_callback);
      ++c;
      speakers.on_samples(buffer.data(), buffer.size());
      std::size_t wanted = buffer.size();
      while (wanted > 0 && !ring.empty()) {
        Run& run = ring.front();
        if (!run.started && run.sequence) {
          delays.push_back(ms_between(arrival_at(static_cast<int>(*run.sequence)), next_callback));
        }
        run.started = true;
        const std::size_t taken = std::min(wanted, run.samples);
        run.samples -= taken;
        wanted -= taken;
        if (run.samples == 0) ring.pop_front();
      }
    }
  }
  return summarise(delays);
}

class VoiceReporter final : public bench::CpuTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time per 20 ms frame, as a ratio to bare Opus on the same frames:\n");
    ratio("encode one stream", "BM_EngineEncode", "BM_BareOpusEncode");
    ratio("decode and mix 10 speakers", "BM_EngineDecodeMix10", "BM_BareOpusDecode10");
  }

 private:
  void ratio(const char* what, const std::string& ours, const std::string& bare) {
    const auto times = cpu_pair(ours, bare);
    if (!times) return;
    const auto [a, b] = *times;
    std::printf("  %-28s %6.2f  (%.1f us a frame, %.2f %% of the frame's 20 ms)\n", what, a / b,
                a / 1e3, a / 1e3 / 200);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  packets();  // encode the clip once, outside every timed loop
  VoiceReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const Delay up = capture_to_sink();
  const Delay down = source_to_playback();
  constexpr double kBudget = 150;  // ms one way, ITU-T G.114
  std::printf(
      "\nDelay our side adds (simulated clock; 10 ms device buffers, 4 ms worker ticks):\n");
  std::printf("  input callback to outgoing sink     mean %5.1f ms, worst %5.1f ms\n", up.mean,
              up.worst);
  std::printf(
      "  incoming source to output callback  mean %5.1f ms, worst %5.1f ms"
      " (jitter buffer included)\n",
      down.mean, down.worst);
  std::printf(
      "  both ends together                  mean %5.1f ms = %.0f %% of the %.0f ms"
      " one-way budget (ITU-T G.114), leaving %.0f ms for the network\n",
      up.mean + down.mean, 100 * (up.mean + down.mean) / kBudget, kBudget,
      kBudget - up.mean - down.mean);
  return 0;
}
