// An audio engine on the fake device layer with a clock that moves only when told to, and the
// helpers the engine tests share: a sink that keeps what was sent, and Opus packets of a tone.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include "media/audio/audio_engine.h"
#include "media/audio/voice_codec.h"
#include "signal.h"
#include "support/fake_audio_host.h"
#include "support/manual_clock.h"

namespace qv::test {

struct SentPacket {
  std::uint32_t sequence;
  Bytes payload;
};

class RecordingSink final : public VoiceSink {
 public:
  void send_voice_packet(std::uint32_t sequence, ByteSpan payload) override {
    sent.push_back({sequence, Bytes(payload.begin(), payload.end())});
  }
  std::vector<SentPacket> sent;
};

// `samples` (48 kHz mono) cut into 20 ms frames, each encoded by one voice encoder in turn.
inline std::vector<Bytes> encode_frames(const std::vector<float>& samples) {
  auto encoder = new_voice_encoder();
  EXPECT_TRUE(encoder);
  std::vector<Bytes> packets;
  for (std::size_t at = 0; at + kAudioFrameSamples <= samples.size(); at += kAudioFrameSamples) {
    AudioFrame frame;
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), kAudioFrameSamples,
                frame.begin());
    Bytes out(kMaxEncodedFrame);
    auto written = encoder->encode(frame, out);
    EXPECT_TRUE(written);
    out.resize(written.value_or(0));
    packets.push_back(std::move(out));
  }
  return packets;
}

// `count` consecutive 20 ms Opus packets of a 440 Hz tone at amplitude 0.5.
inline std::vector<Bytes> tone_packets(std::size_t count) {
  return encode_frames(tone(440, 48'000, count * kAudioFrameSamples));
}

// A 48 kHz mono float "Speakers" and "Microphone", each its direction's default.
inline void add_default_devices(FakeAudioHost& host) {
  host.add_device("Speakers", std::nullopt, kMono48k);
  host.add_device("Microphone", kMono48k, std::nullopt);
  host.set_default(AudioDirection::Output, "Speakers");
  host.set_default(AudioDirection::Input, "Microphone");
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() { add_default_devices(host); }

  std::unique_ptr<AudioEngine> start(DeviceNames names = {}, bool open_microphone = true) {
    auto engine = AudioEngine::start(host, clock, names, open_microphone);
    EXPECT_TRUE(engine) << (engine ? "" : engine.error().message);
    return engine ? std::move(*engine) : nullptr;
  }

  FakeAudioStream& input() { return *host.stream(AudioDirection::Input); }
  FakeAudioStream& output() { return *host.stream(AudioDirection::Output); }

  // One 20 ms frame of a constant at 48 kHz mono, through the input callback.
  void capture_constant(float value) {
    input().record(std::vector<float>(kAudioFrameSamples, value));
  }

  void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }

  FakeAudioHost host;
  ManualClock clock{1'700'000'000'000};
  RecordingSink sink;
  const std::map<PublicKey, float> no_volumes;
};

}  // namespace qv::test
