// The device callbacks run on the audio threads, where an allocation (or a free) can stall
// playback: they must do neither. Every allocation in this test program is counted while a
// callback runs on the counting thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine_fixture.h"

namespace {

thread_local bool counting = false;
std::atomic<int> allocations{0};

void* allocate(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  if (counting && p != nullptr) ++allocations;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace qv {
namespace {

using test::EngineTest;

TEST_F(EngineTest, DeviceCallbacksNeitherAllocateNorFree) {
  host.add_device("Headset", DeviceFormat{44'100, 2, SampleFormat::I16},
                  DeviceFormat{44'100, 2, SampleFormat::U16});
  auto engine = start({"Headset", "Headset"});
  const auto packets = test::tone_packets(3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    engine->receive_voice(PublicKey{Bytes32{1}}, VoicePacket{1, i, packets[i]});
  }
  engine->mix_tick(1.0f, false, no_volumes);

  std::vector<std::int16_t> captured(2 * 441 * 20, 1000);  // 200 ms: more than the queue holds
  std::vector<std::uint16_t> playback(2 * 512);
  StreamCallback& microphone = input().callback();
  StreamCallback& speakers = output().callback();
  counting = true;
  microphone.on_samples(captured.data(), captured.size());
  for (int i = 0; i < 4; ++i) speakers.on_samples(playback.data(), playback.size());  // past empty
  microphone.on_stream_error("The microphone was unplugged");
  speakers.on_stream_error("The speakers were unplugged");
  counting = false;
  EXPECT_EQ(allocations.load(), 0);

  // The counter does count: the worker's side allocates as it pleases.
  counting = true;
  engine->take_device_disconnect_notice();
  counting = false;
  EXPECT_GT(allocations.load(), 0);
}

}  // namespace
}  // namespace qv
