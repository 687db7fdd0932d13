/*
 * Feeds the capture and playback callbacks hand-built buffers in place of a device's and checks
 * what reaches the other side. Capture samples go through CaptureCallback, or straight into
 * record_f32 and record_i16, and come out as frames drained from a FrameQueue. A CaptureState
 * carries the unfinished frame and the previous sample from one buffer to the next, so consecutive
 * buffers of a stream must share one. Playback runs the other way, from samples pushed into a
 * PlaybackRing to raw device memory. The error queue, the ring's growth and the lock-free queue
 * are also tested by themselves.
 */
#include "media/audio/device_callbacks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "media/audio/playback_ring.h"
#include "signal.h"

namespace qv {
namespace {

std::vector<AudioFrame> drain(FrameQueue& queue) {
  std::vector<AudioFrame> frames;
  while (auto frame = queue.try_pop()) frames.push_back(*frame);
  return frames;
}

// Each sample format's input family, fed a stereo buffer whose channels cancel out or a
// constant that means silence in that format: every frame sample comes out 0.
TEST(CaptureCallback, FormatsMixToMonoAsTheMeanOfTheChannels) {
  struct Case {
    SampleFormat format;
    std::uint16_t channels;
    std::vector<std::uint8_t> frame;  // one device frame, raw bytes
  };
  // Appends the raw bytes of each argument in order, so every argument must have exactly the
  // device's sample type: a plain int literal would add four bytes where I16 needs two.
  const auto bytes_of = [](auto... samples) {
    std::vector<std::uint8_t> out;
    ((out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&samples),
                 reinterpret_cast<const std::uint8_t*>(&samples) + sizeof(samples))),
     ...);
    return out;
  };
  // U16 is centred on 32768, so 49152 and 16384 stand for 0.5 and -0.5 and cancel as the signed
  // pairs do.
  const Case cases[] = {
      {SampleFormat::F32, 2, bytes_of(0.5f, -0.5f)},
      {SampleFormat::I16, 2, bytes_of(std::int16_t{16384}, std::int16_t{-16384})},
      {SampleFormat::I32, 2, bytes_of(std::int32_t{1 << 30}, std::int32_t{-(1 << 30)})},
      {SampleFormat::U16, 1, bytes_of(std::uint16_t{32768})},
      {SampleFormat::U16, 2, bytes_of(std::uint16_t{49152}, std::uint16_t{16384})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    FrameQueue queue;
    StreamErrorQueue errors;
    CaptureCallback callback(queue, DeviceFormat{48'000, c.channels, c.format}, errors);
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < kAudioFrameSamples; ++i) {
      buffer.insert(buffer.end(), c.frame.begin(), c.frame.end());
    }
    // on_samples counts single samples, neither bytes nor device frames. A stereo I16 frame is 4
    // bytes over 2 channels, so the divisor is 2.
    const std::size_t sample_size = c.frame.size() / c.channels;
    callback.on_samples(buffer.data(), buffer.size() / sample_size);
    const auto frames = drain(queue);
    ASSERT_EQ(frames.size(), 1u);
    for (float x : frames[0]) ASSERT_EQ(x, 0.0f);
  }
}

TEST(CaptureCallback, At48kEveryDeviceSampleIsOneFrameSample) {
  FrameQueue queue;
  CaptureState state(queue, 1, 48'000);
  // One sample more than a frame, so that the surplus must show up in state.fill. Steps of 1/1024
  // are exact in float, which allows comparing for equality.
  std::vector<float> ramp(kAudioFrameSamples + 1);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1024.0f;
  record_f32(state, ramp);
  const auto frames = drain(queue);
  ASSERT_EQ(frames.size(), 1u);
  // The interpolation lands exactly on each previous device sample: a one-sample delay.
  EXPECT_EQ(frames[0][0], 0.0f);
  for (std::size_t i = 1; i < kAudioFrameSamples; ++i) ASSERT_EQ(frames[0][i], ramp[i - 1]);
  EXPECT_EQ(state.fill, 1u);
}

TEST(CaptureCallback, ResamplesA44kDeviceTo48kWithoutBendingTheSignal) {
  FrameQueue queue;
  CaptureState state(queue, 1, 44'100);
  // 100 ms at 44.1 kHz in device-sized buffers makes 4800 samples at 48 kHz: five frames.
  const auto input = test::tone(440, 44'100, 4'410);
  // Ten calls share one state: if the resampling position or the previous sample were lost between
  // them, the error would jump at the seams.
  for (std::size_t at = 0; at < input.size(); at += 441) {
    record_f32(state, std::span<const float>(input).subspan(at, 441));
  }
  const auto frames = drain(queue);
  ASSERT_EQ(frames.size(), 5u);
  // Output sample k stands for time k / 48000 less the one device sample of delay.
  double worst = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (std::size_t i = 0; i < kAudioFrameSamples; ++i) {
      // k runs on across frames: frame 2, sample 10 is k = 1930, expected at about 40.19 ms.
      const double k = static_cast<double>(f * kAudioFrameSamples + i);
      if (k < 2) continue;  // the first samples interpolate from the initial 0
      const double t = k / 48'000.0 - 1 / 44'100.0;
      const double expected = 0.5 * std::sin(2 * std::numbers::pi * 440 * t);
      worst = std::max(worst, std::abs(frames[f][i] - expected));
    }
  }
  // Straight lines between 44.1 kHz samples of this tone miss it by at most about 0.00025, well
  // inside the limit, while a slip of one device sample errs by up to 0.03 and fails.
  EXPECT_LT(worst, 2e-3);
}

TEST(CaptureCallback, DropsTheNewestFrameWhenTheWorkerIsBehindAndIgnoresAnIncompleteFrame) {
  FrameQueue queue;
  CaptureState state(queue, 2, 48'000);
  std::vector<std::int16_t> stereo;
  // Each frame holds one constant, so a sample's value tells which frame it came from.
  for (int frame = 0; frame < 7; ++frame) {
    for (std::size_t i = 0; i < kAudioFrameSamples; ++i) {
      stereo.push_back(static_cast<std::int16_t>(frame * 1000));
      stereo.push_back(static_cast<std::int16_t>(frame * 1000));
    }
  }
  stereo.push_back(30'000);  // half a device frame: never read
  record_i16(state, stereo);
  auto frames = drain(queue);
  ASSERT_EQ(frames.size(), kFrameQueueCapacity);
  // The queue kept the oldest five; the frames cut while it was full were lost.
  EXPECT_FLOAT_EQ(frames[4][kAudioFrameSamples - 1], 4000.0f / 32768.0f);
  // Dropping a frame still empties the partial one, and the previous sample moves on through the
  // dropped frames to the last, 6 * 1000.
  EXPECT_EQ(state.fill, 0u);
  EXPECT_FLOAT_EQ(state.previous, 6000.0f / 32768.0f);
}

TEST(PlaybackCallback, WritesEachRingSampleToEveryChannelAndSilenceWhenEmpty) {
  struct Case {
    SampleFormat format;
    std::uint16_t channels;
  };
  for (const Case c : {Case{SampleFormat::F32, 2}, Case{SampleFormat::I16, 3},
                       Case{SampleFormat::I32, 1}, Case{SampleFormat::U16, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.format));
    auto ring = std::make_shared<PlaybackRing>(4);
    {
      // The inner block ends this access, and with it the lock, before the callback needs the
      // ring.
      auto access = ring->access();
      access.push_back(0.5f);
      access.push_back(-0.25f);
    }
    StreamErrorQueue errors;
    PlaybackCallback callback(ring, DeviceFormat{48'000, c.channels, c.format}, errors);
    // The nonzero fill means that silence has to be written, not just left in place, for the
    // checks to pass.
    std::vector<std::uint32_t> raw(4 * c.channels * 2, 0xDEAD);  // room for any format
    callback.on_samples(raw.data(), 4u * c.channels);
    const auto expect = [&](float a, float b, float silence) {
      for (std::size_t f = 0; f < 4; ++f) {
        const float want = f == 0 ? a : f == 1 ? b : silence;
        for (std::size_t ch = 0; ch < c.channels; ++ch) {
          // Samples are interleaved: with 3 channels, frame 1, channel 2 is at index 5.
          const std::size_t at = f * c.channels + ch;
          float got = 0;
          switch (c.format) {
            case SampleFormat::F32:
              got = reinterpret_cast<float*>(raw.data())[at];
              break;
            case SampleFormat::I16:
              got = sample_to_float(reinterpret_cast<std::int16_t*>(raw.data())[at]);
              break;
            case SampleFormat::I32:
              got = sample_to_float(reinterpret_cast<std::int32_t*>(raw.data())[at]);
              break;
            case SampleFormat::U16:
              got = sample_to_float(reinterpret_cast<std::uint16_t*>(raw.data())[at]);
              break;
            case SampleFormat::Other:
              break;
          }
          ASSERT_EQ(got, want) << "frame " << f << " channel " << ch;
        }
      }
    };
    expect(0.5f, -0.25f, 0.0f);
    if (c.format == SampleFormat::U16) {
      EXPECT_EQ(reinterpret_cast<std::uint16_t*>(raw.data())[3 * c.channels], 32768);
    }
  }
}

TEST(PlaybackCallback, PlaysSilenceRatherThanWaitWhileTheWorkerHoldsTheRing) {
  auto ring = std::make_shared<PlaybackRing>();
  StreamErrorQueue errors;
  PlaybackCallback callback(ring, DeviceFormat{48'000, 2, SampleFormat::U16}, errors);
  // Kept until after the join, so the callback's whole run falls under the lock. A callback that
  // waited for it would hang the test.
  auto held = ring->access();
  held.push_back(0.5f);
  std::vector<std::uint16_t> out(8, 1);
  // The worker's lock is held on this thread; the callback runs on its own, as a device's.
  std::thread device([&] { callback.on_samples(out.data(), out.size()); });
  device.join();
  for (std::uint16_t s : out) EXPECT_EQ(s, 32768);
  EXPECT_EQ(held.size(), 1u);  // nothing was taken
}

TEST(StreamErrors, AtMostThreeWaitAndLongTextsAreCutOnACharacterBoundary) {
  StreamErrorQueue errors;
  // The fourth report finds the queue full and is lost; the first three keep their order.
  for (const char* text : {"one", "two", "three", "four"}) report_stream_error(errors, text);
  EXPECT_EQ(errors.try_pop()->view(), "one");
  EXPECT_EQ(errors.try_pop()->view(), "two");
  EXPECT_EQ(errors.try_pop()->view(), "three");
  EXPECT_FALSE(errors.try_pop());

  // 199 bytes plus the two of é make 201. Cutting at 200 would leave half a character, so the text
  // ends at 199.
  std::string long_text(199, 'a');
  long_text += "é and more";  // the two bytes of é straddle the 200-byte limit
  report_stream_error(errors, long_text);
  EXPECT_EQ(errors.try_pop()->view(), std::string(199, 'a'));
}

TEST(PlaybackRing, GrowsPastItsRoomKeepingOrder) {
  // After 1 is popped, 4 takes its slot and the three are full with 2 as the oldest. Growing for 5
  // must therefore keep the playing order, not the storage order.
  PlaybackRing ring(3);
  auto access = ring.access();
  access.push_back(1);
  access.push_back(2);
  EXPECT_EQ(access.pop_front(), 1);
  for (float x : {3.0f, 4.0f, 5.0f, 6.0f}) access.push_back(x);  // wraps, then grows
  for (float x : {2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) EXPECT_EQ(access.pop_front(), x);
  // Popping an empty ring gives silence and must not take the size below zero.
  EXPECT_EQ(access.pop_front(), 0.0f);
  EXPECT_EQ(access.size(), 0u);
}

TEST(LockFreeQueue, HandsEveryItemOverOnceAcrossThreads) {
  // Room for only three makes the producers run into a full queue and retry.
  LockFreeQueue<int, 3> queue;
  constexpr int kPerProducer = 20'000;
  std::vector<int> seen(2 * kPerProducer, 0);
  std::thread producers[2];
  for (int p = 0; p < 2; ++p) {
    // p is copied because the loop changes it while the thread runs. The producers send 0 to 19999
    // and 20000 to 39999, so each value has its own counter.
    producers[p] = std::thread([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        while (!queue.try_push(p * kPerProducer + i)) std::this_thread::yield();
      }
    });
  }
  int taken = 0;
  // Only this thread touches seen until the joins. A lost item would keep the loop from ending.
  while (taken < 2 * kPerProducer) {
    if (auto item = queue.try_pop()) {
      ++seen[static_cast<std::size_t>(*item)];
      ++taken;
    }
  }
  for (auto& producer : producers) producer.join();
  for (int count : seen) ASSERT_EQ(count, 1);
}

}  // namespace
}  // namespace qv
