// The engine with its device threads really running beside the worker, for the thread
// sanitizer: the frame queue, the error queue and the playback ring are all the threads share.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine_fixture.h"

namespace qv {
namespace {

using test::EngineTest;

TEST_F(EngineTest, DeviceThreadsRunBesideTheWorker) {
  auto engine = start();
  test::FakeAudioStream* microphone = &input();
  test::FakeAudioStream* speakers = &output();
  std::atomic<bool> running{true};
  std::thread capture([&] {
    const auto sound = test::tone(440, 48'000, 480);
    while (running.load()) {
      microphone->record(sound);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    microphone->fail("The microphone was unplugged");
  });
  std::thread playback([&] {
    while (running.load()) {
      speakers->play<float>(256);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // The worker loops its ticks, sending its own voice back to itself.
  class Echo final : public VoiceSink {
   public:
    explicit Echo(AudioEngine& engine) : engine_(engine) {}
    void send_voice_packet(std::uint32_t sequence, ByteSpan payload) override {
      engine_.receive_voice(PublicKey{Bytes32{5}},
                            VoicePacket{1, sequence, Bytes(payload.begin(), payload.end())});
      ++sent;
    }
    int sent = 0;

   private:
    AudioEngine& engine_;
  } echo(*engine);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (echo.sent < 50 && std::chrono::steady_clock::now() < deadline) {
    engine->encode_tick(1.0f, false, echo);
    engine->mix_tick(1.0f, false, no_volumes);
    advance(4);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  running.store(false);
  capture.join();
  playback.join();
  EXPECT_GE(echo.sent, 50);
  EXPECT_EQ(engine->take_device_disconnect_notice(),
            "Voice device disconnected. The microphone was unplugged");
  engine.reset();
}

}  // namespace
}  // namespace qv
