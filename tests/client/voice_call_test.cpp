// A call between two real devices over QUIC on loopback, each with the client's audio media on a
// fake desk: a tone recorded into one microphone comes out of the other device's speakers. The
// test stands in for both workers, ticking each node and its media as the worker does, with the
// audio engines on a clock of their own that moves 20 ms per round, so the engines' pace does
// not depend on how fast the machine is.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "client/audio_media.h"
#include "client/client.h"
#include "desk_host.h"
#include "support/manual_clock.h"
#include "support/test_device.h"

namespace qv::test {
namespace {

// One device as its worker would drive it.
struct Desk {
  std::unique_ptr<TestDevice> device;
  ClientState state;
  FakeAudioHost* host = nullptr;  // the host of the running engine
  std::unique_ptr<AudioMedia> media;

  void tick() {
    device->step();
    media->tick(device->node(), device->node().clock().now());
    media->open_devices();
  }
};

class VoiceCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Desk* desk : {&owner_, &member_}) {
      auto opened = TestDevice::open();
      ASSERT_TRUE(opened) << opened.error().message;
      desk->device = std::move(*opened);
    }
    server_ = owner_.device->create_server("Crew");
    owner_.device->admit(*member_.device, server_);
    member_.device->dial(*owner_.device, server_);
    for (Desk* desk : {&owner_, &member_}) {
      desk->media = std::make_unique<AudioMedia>(desk->state, audio_clock_, [desk] {
        auto host = desk_host();
        desk->host = host.get();
        return std::unique_ptr<AudioHost>(std::move(host));
      });
    }
    ASSERT_TRUE(rounds_until([&] {
      return owner_.device->linked_to(*member_.device, server_) &&
             member_.device->linked_to(*owner_.device, server_);
    }));
  }

  // One round: both workers tick, then 20 ms of audio pass on both desks.
  bool rounds_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      owner_.tick();
      member_.tick();
      if (done()) return true;
      audio_clock_.advance(kAudioFrameDuration);
      for (Desk* desk : {&owner_, &member_}) {
        if (!desk->media->engine()) continue;
        if (FakeAudioStream* mic = desk->host->stream(AudioDirection::Input)) {
          mic->record(tone_frame());
        }
        if (FakeAudioStream* speakers = desk->host->stream(AudioDirection::Output)) {
          played_[desk == &owner_ ? 0 : 1] = speakers->play<float>(kAudioFrameSamples);
        }
      }
    }
    return false;
  }

  // 20 ms of a 440 Hz tone, going on from the last frame.
  std::vector<float> tone_frame() {
    std::vector<float> frame(kAudioFrameSamples);
    for (float& sample : frame) {
      sample = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * phase_++ / 48000));
    }
    return frame;
  }

  static float rms(const std::vector<float>& samples) {
    double sum = 0;
    for (const float sample : samples) sum += double(sample) * sample;
    return samples.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / samples.size()));
  }

  std::uint64_t lounge() {
    for (const ChannelRecord& record : owner_.device->node().servers().at(server_).policy.channels) {
      if (record.channel.kind == ChannelKind::Voice) return record.channel.id;
    }
    return 0;
  }

  ManualClock audio_clock_{1'767'000'000'000};
  Desk owner_;
  Desk member_;
  std::uint64_t server_ = 0;
  std::uint64_t phase_ = 0;
  std::vector<float> played_[2];
};

TEST_F(VoiceCallTest, AToneSpokenOnOneDeskIsHeardOnTheOther) {
  // The owner only listens: muted, it sends nothing, and the member's speakers stay silent.
  owner_.device->node().set_mute_deafen(true, false);
  ASSERT_TRUE(owner_.device->node().join_voice(VoiceSeat{server_, lounge()}));
  ASSERT_TRUE(member_.device->node().join_voice(VoiceSeat{server_, lounge()}));

  const PublicKey speaker = member_.device->key();
  ASSERT_TRUE(rounds_until([&] {
    return rms(played_[0]) > 0.05f && owner_.state.speaking_times.count(speaker) == 1;
  }));
  EXPECT_GT(member_.state.microphone_level, 0.1f);
  EXPECT_EQ(member_.state.speaking_times.count(owner_.device->key()), 0u);
  EXPECT_LT(rms(played_[1]), 0.001f);
}

}  // namespace
}  // namespace qv::test
