// Voice through real Opus: from the microphone callback to the speaker callback, and what
// forward error correction buys when a packet is lost.
#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <numbers>

#include "engine_fixture.h"

namespace qv {
namespace {

using test::EngineTest;

// Forwards what one engine sends to another engine's receiver, as the network would.
class Loopback final : public VoiceSink {
 public:
  Loopback(AudioEngine& to, PublicKey from) : to_(to), from_(from) {}
  void send_voice_packet(std::uint32_t sequence, ByteSpan payload) override {
    to_.receive_voice(from_, VoicePacket{1, sequence, Bytes(payload.begin(), payload.end())});
  }

 private:
  AudioEngine& to_;
  PublicKey from_;
};

TEST_F(EngineTest, A440HzToneKeepsItsEnergyFromMicrophoneToSpeaker) {
  test::FakeAudioHost far_host;
  far_host.add_device("Far speakers", std::nullopt, test::kMono48k);
  far_host.set_default(AudioDirection::Output, "Far speakers");
  auto listener = AudioEngine::start(far_host, clock, {}, false);
  ASSERT_TRUE(listener);
  auto speaker = start();
  Loopback network(**listener, PublicKey{Bytes32{7}});

  constexpr std::size_t kFrames = 50;  // one second
  const auto sound = test::tone(440, 48'000, kFrames * kAudioFrameSamples);
  std::vector<float> played;
  for (std::size_t i = 0; i < kFrames; ++i) {
    input().record(
        std::span<const float>(sound).subspan(i * kAudioFrameSamples, kAudioFrameSamples));
    speaker->encode_tick(1.0f, false, network);
    (*listener)->mix_tick(1.0f, false, no_volumes);
    const auto out = far_host.stream(AudioDirection::Output)->play<float>(kAudioFrameSamples);
    played.insert(played.end(), out.begin(), out.end());
    advance(20);
  }
  ASSERT_GE((*listener)->receivers().size(), 1u);
  EXPECT_TRUE((*listener)->receivers().begin()->second.last_voiced());

  // Past the priming and the codec's start, the last half second.
  const std::span<const float> steady =
      std::span<const float>(played).last(25 * kAudioFrameSamples);
  const double sent = test::goertzel_power(
      std::span<const float>(sound).last(25 * kAudioFrameSamples), 440, 48'000);
  const double received = test::goertzel_power(steady, 440, 48'000);
  EXPECT_GT(received, 0.7 * sent);
  EXPECT_LT(received, 1.3 * sent);
  for (double other : {220.0, 660.0, 880.0, 1'000.0}) {
    EXPECT_LT(test::goertzel_power(steady, other, 48'000), received / 100) << other;
  }
}

// A voiced sound: a 150 Hz fundamental and its harmonics under a slow swell, so that
// concealment cannot just repeat the last period.
std::vector<float> voiced(std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n) / 48'000;
    const double pitch = 150 + 40 * std::sin(2 * std::numbers::pi * 1.3 * t);
    double x = 0;
    for (int h = 1; h <= 6; ++h) {
      x += std::sin(2 * std::numbers::pi * pitch * h * t + h) / h;
    }
    out[n] = static_cast<float>(0.25 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 2.1 * t)) * x);
  }
  return out;
}

// Plays `packets` through one receiver: packet i arrives at 20·i ms unless `arrival` moves it,
// one mix every 20 ms from 10 ms on. Gives the frames played, from the first audible one.
std::vector<AudioFrame> play_through(const std::vector<Bytes>& packets,
                                     const std::map<std::uint32_t, int>& arrival) {
  const AudioInstant start = AudioInstant{} + std::chrono::hours(1);
  auto receiver = new_voice_decoder(start);
  EXPECT_TRUE(receiver);
  std::multimap<int, std::uint32_t> schedule;
  for (std::uint32_t i = 0; i < packets.size(); ++i) {
    auto moved = arrival.find(i);
    if (moved == arrival.end()) {
      schedule.emplace(static_cast<int>(20 * i), i);
    } else if (moved->second >= 0) {
      schedule.emplace(moved->second, i);
    }
  }
  std::vector<AudioFrame> frames;
  auto next = schedule.begin();
  for (int mix_at = 10; mix_at < static_cast<int>(20 * packets.size()) + 60; mix_at += 20) {
    for (; next != schedule.end() && next->first < mix_at; ++next) {
      receiver->push(VoicePacket{1, next->second, packets[next->second]},
                     start + std::chrono::milliseconds(next->first));
    }
    const bool was_playing = receiver->playing();
    AudioFrame frame = receiver->next_frame(start + std::chrono::milliseconds(mix_at));
    if (was_playing || receiver->playing()) frames.push_back(frame);
  }
  return frames;
}

double squared_error(const AudioFrame& a, const AudioFrame& b) {
  double sum = 0;
  for (std::size_t i = 0; i < kAudioFrameSamples; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

TEST(OpusVoice, ALostFrameRebuiltFromItsSuccessorIsCloserThanConcealment) {
  constexpr std::size_t kPackets = 60;
  const auto packets = test::encode_frames(voiced(kPackets * kAudioFrameSamples));
  ASSERT_EQ(packets.size(), kPackets);

  const auto reference = play_through(packets, {});
  ASSERT_EQ(reference.size(), kPackets + 1);  // the last mix conceals past the end
  double fec_error = 0;
  double concealed_error = 0;
  double frame_energy = 0;
  for (std::uint32_t lost : {12u, 23u, 34u, 45u}) {
    // Frame k plays at 50 + 20·k ms; a successor moved to just after that is not yet held.
    const int after_its_mix = 50 + 20 * static_cast<int>(lost) + 5;
    const auto rebuilt = play_through(packets, {{lost, -1}});
    const auto concealed = play_through(packets, {{lost, -1}, {lost + 1, after_its_mix}});
    ASSERT_EQ(rebuilt.size(), reference.size());
    ASSERT_EQ(concealed.size(), reference.size());
    fec_error += squared_error(rebuilt[lost], reference[lost]);
    concealed_error += squared_error(concealed[lost], reference[lost]);
    frame_energy += test::energy(reference[lost]);
    // Either way the stream carries on with the successor decoded as usual.
    EXPECT_LT(squared_error(concealed[lost + 2], reference[lost + 2]), 0.2 * frame_energy);
  }
  EXPECT_GT(frame_energy, 1.0);
  EXPECT_LT(fec_error, 0.5 * concealed_error)
      << "FEC " << fec_error << " concealment " << concealed_error << " energy " << frame_energy;
}

// A packet may carry any Opus duration. One longer than a frame cannot fit the frame and plays
// as silence; a shorter one fills the start of the frame and the rest is silence, never what
// the buffer held before.
TEST(OpusVoice, PacketsLongerOrShorterThanAFrameStayInsideIt) {
  const auto packet_of = [](int samples) {
    int code = 0;
    OpusEncoder* raw = opus_encoder_create(48'000, 1, OPUS_APPLICATION_VOIP, &code);
    EXPECT_EQ(code, OPUS_OK);
    const auto pcm = test::tone(440, 48'000, static_cast<std::size_t>(samples));
    Bytes out(1500);
    const int written = opus_encode_float(raw, pcm.data(), samples, out.data(), 1500);
    opus_encoder_destroy(raw);
    EXPECT_GT(written, 0);
    out.resize(static_cast<std::size_t>(std::max(written, 0)));
    return out;
  };
  auto decoder = new_opus_decoder();
  ASSERT_TRUE(decoder);
  AudioFrame frame;
  frame.fill(0.9f);
  EXPECT_FALSE((*decoder)->decode(packet_of(1920), frame));  // 40 ms
  frame.fill(0.9f);
  ASSERT_TRUE((*decoder)->decode(packet_of(480), frame));  // 10 ms
  for (std::size_t i = 480; i < kAudioFrameSamples; ++i) ASSERT_EQ(frame[i], 0.0f) << i;

  const AudioInstant now{};
  auto receiver = new_voice_decoder(now);
  ASSERT_TRUE(receiver);
  for (std::uint32_t s = 0; s < 3; ++s) receiver->push(VoicePacket{1, s, packet_of(2880)}, now);
  for (float x : receiver->next_frame(now)) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(receiver->next_sequence(), 1u);
}

}  // namespace
}  // namespace qv
