/*
 * Drives AudioEngine by hand against a fake audio host. Captured frames enter through the input
 * stream, and encode_tick turns them into packets collected in sink. In the other direction,
 * receive_voice feeds packets to one receiver per peer, mix_tick fills the playback ring and
 * output().play drains it. The tests make the ticks and advance the clock themselves, so the order
 * of capture, tick and advance decides each result. The last test looks at find_audio_device
 * without an engine.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"
#include "media/audio/find_audio_device.h"

namespace qv {
namespace {

using test::EngineTest;
using test::FakeAudioHost;
using test::kMono48k;

// The rate and the channel count are ordinary, so it is the sample type that gets this format
// refused.
constexpr DeviceFormat kOddFormat{48'000, 2, SampleFormat::Other};

// One row of the start table. A failed output ends the start with an error, while a failed input
// only leaves the engine listening, so no row sets both texts. The arrange function changes a host
// that already has the default devices.
struct StartCase {
  const char* name;
  void (*arrange)(FakeAudioHost&);
  // The input name comes first, then the output name; an empty name asks for the host's default.
  DeviceNames names;
  std::string error;   // empty: the start succeeds
  std::string status;  // the listening-only text, empty when the microphone opened
};

TEST_F(EngineTest, StartFailuresAndListeningOnly) {
  const StartCase cases[] = {
      {"no default output",
       [](FakeAudioHost& h) { h.set_default(AudioDirection::Output, {}); },
       {},
       "Could not open speakers: No audio output found",
       ""},
      {"unplugged output",
       [](FakeAudioHost&) {},
       {"", "Headset"},
       "Could not open speakers: The selected audio device is no longer connected",
       ""},
      {"output names a microphone",
       [](FakeAudioHost&) {},
       {"", "Microphone"},
       "Could not open speakers: Device does not support output",
       ""},
      {"output format",
       [](FakeAudioHost& h) {
         // The input format comes before the output format, and nullopt leaves that direction out.
         h.add_device("Odd", std::nullopt, kOddFormat);
         h.set_default(AudioDirection::Output, "Odd");
       },
       {},
       "Could not open speakers: Unsupported output format",
       ""},
      {"output stream cannot be built",
       [](FakeAudioHost& h) { h.fail_open(AudioDirection::Output, "Device busy"); },
       {},
       "Could not open speakers: Device busy",
       ""},
      {"output stream cannot start",
       [](FakeAudioHost& h) { h.fail_start(AudioDirection::Output, "Device busy"); },
       {},
       "Could not open speakers: Device busy",
       ""},
      {"enumeration fails",
       [](FakeAudioHost& h) { h.fail_enumeration("Audio service down"); },
       {"", "Speakers"},
       "Could not open speakers: Audio service down",
       ""},
      {"no default input",
       [](FakeAudioHost& h) { h.set_default(AudioDirection::Input, {}); },
       {},
       "",
       "Listening only. Microphone unavailable. No microphone found"},
      {"unplugged input",
       [](FakeAudioHost&) {},
       {"Webcam", ""},
       "",
       "Listening only. Microphone unavailable. The selected audio device is no longer connected"},
      {"input names speakers",
       [](FakeAudioHost&) {},
       {"Speakers", ""},
       "",
       "Listening only. Microphone unavailable. Device does not support input"},
      {"input format",
       [](FakeAudioHost& h) {
         h.add_device("Odd", kOddFormat, std::nullopt);
         h.set_default(AudioDirection::Input, "Odd");
       },
       {},
       "",
       "Listening only. Microphone unavailable. Unsupported microphone format"},
      {"input stream cannot start",
       [](FakeAudioHost& h) { h.fail_start(AudioDirection::Input, "Permission denied"); },
       {},
       "",
       "Listening only. Microphone unavailable. Permission denied"},
      {"both open", [](FakeAudioHost&) {}, {"Microphone", "Speakers"}, "", ""},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own host, because the changes made by arrange, such as a failure to open,
    // would affect later rows.
    FakeAudioHost fresh;
    test::add_default_devices(fresh);
    c.arrange(fresh);
    auto engine = AudioEngine::start(fresh, clock, c.names, true);
    if (!c.error.empty()) {
      ASSERT_FALSE(engine);
      EXPECT_EQ(engine.error().message, c.error);
      // A failed start leaves no output stream behind, even in the row where the stream opened but
      // could not start.
      EXPECT_EQ(fresh.stream(AudioDirection::Output), nullptr);
      continue;
    }
    ASSERT_TRUE(engine) << engine.error().message;
    EXPECT_EQ((*engine)->listening_only(), !c.status.empty());
    EXPECT_EQ(fresh.stream(AudioDirection::Input) != nullptr, c.status.empty());
    EXPECT_TRUE(fresh.stream(AudioDirection::Output)->started());
    const auto status = (*engine)->take_status_text();
    EXPECT_EQ(status.value_or(""), c.status);
    EXPECT_FALSE((*engine)->take_status_text());  // given once
  }
}

TEST_F(EngineTest, WithTheMicrophoneClosedNothingIsEverSent) {
  auto engine = start({}, false);
  EXPECT_EQ(host.opened(AudioDirection::Input), 0);
  // A microphone left closed on request is no failure: the engine only listens, but has no status
  // text to report.
  EXPECT_TRUE(engine->listening_only());
  EXPECT_FALSE(engine->take_status_text());
  // A hundred ticks of 4 ms cover 400 ms, time enough for 20 frames.
  for (int tick = 0; tick < 100; ++tick) {
    engine->encode_tick(1.0f, false, sink);
    advance(4);
  }
  EXPECT_TRUE(sink.sent.empty());
}

TEST_F(EngineTest, EncodesOneFramePer20msWithoutCatchingUp) {
  auto engine = start();
  // Ticks every 4 ms with the microphone delivering a frame every 20 ms: one packet each.
  for (int ms = 0; ms < 200; ms += 4) {
    // Frames arrive at 0, 20 and so on up to 180 ms, ten in all; the ticks between them come
    // before the next deadline.
    if (ms % 20 == 0) capture_constant(0.1f);
    engine->encode_tick(1.0f, false, sink);
    advance(4);
  }
  ASSERT_EQ(sink.sent.size(), 10u);
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(sink.sent[i].sequence, i);

  // The worker stalls for 100 ms while five frames pile up: one goes out, then the next
  // waits a whole 20 ms instead of following at once.
  sink.sent.clear();
  for (int i = 0; i < 5; ++i) capture_constant(0.1f);
  advance(100);
  engine->encode_tick(1.0f, false, sink);
  engine->encode_tick(1.0f, false, sink);
  EXPECT_EQ(sink.sent.size(), 1u);
  // The deadline counts from the late tick, not from the missed ones: nothing goes out after 19
  // ms, and the next packet does at 20 ms. Its sequence is 11, because the first ten packets took
  // 0 to 9 and the late tick took 10.
  advance(19);
  engine->encode_tick(1.0f, false, sink);
  EXPECT_EQ(sink.sent.size(), 1u);
  advance(1);
  engine->encode_tick(1.0f, false, sink);
  EXPECT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent.back().sequence, 11u);
}

TEST_F(EngineTest, AMissingFrameKeepsTheDeadlineSoTheNextTickTakesIt) {
  auto engine = start();
  engine->encode_tick(1.0f, false, sink);  // nothing captured yet
  // If the empty tick had moved the deadline on by 20 ms, the tick after these 4 ms would send
  // nothing.
  advance(4);
  capture_constant(0.1f);
  engine->encode_tick(1.0f, false, sink);
  EXPECT_EQ(sink.sent.size(), 1u);
}

TEST_F(EngineTest, GainIsClampedAndTheLevelIsTheRmsOfWhatWasSent) {
  auto engine = start();
  capture_constant(0.75f);  // the first frame starts from the callback's initial 0
  capture_constant(0.75f);
  engine->encode_tick(2.0f, false, sink);
  advance(20);
  engine->encode_tick(2.0f, false, sink);
  // A gain of 2 makes 0.75 into 1.5, which is clamped to 1. The second frame is constant, so its
  // RMS is exactly 1.
  EXPECT_EQ(engine->level(), 1.0f);
  capture_constant(-0.5f);
  advance(20);
  engine->encode_tick(0.5f, false, sink);
  // The sample value is -0.5 × 0.5 = -0.25, and the RMS drops the sign. The tolerance leaves room
  // for the start of the frame, which may still carry some of the earlier 0.75.
  EXPECT_NEAR(engine->level(), 0.25f, 0.01f);
  EXPECT_EQ(sink.sent.size(), 3u);
}

TEST_F(EngineTest, AnEncodeResetDropsTheWaitingFramesAndZeroesTheLevel) {
  auto engine = start();
  capture_constant(0.5f);
  engine->encode_tick(1.0f, false, sink);
  ASSERT_GT(engine->level(), 0.0f);
  for (int i = 0; i < 7; ++i) capture_constant(0.5f);  // five wait, two are dropped
  advance(20);
  // The reset tick itself sends nothing and discards the queue, so the two ticks after it find no
  // frame. The sequence is not set back: one packet went out before the reset, and the next number
  // stays 1.
  engine->encode_tick(1.0f, true, sink);
  EXPECT_EQ(engine->level(), 0.0f);
  engine->encode_tick(1.0f, false, sink);
  advance(20);
  engine->encode_tick(1.0f, false, sink);
  EXPECT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(engine->sequence(), 1u);
}

TEST_F(EngineTest, A44kOutputGetsAbout882SamplesPerMixAndTheRingIsCutPast80ms) {
  host.add_device("Hi-fi", std::nullopt, DeviceFormat{44'100, 2, SampleFormat::I16});
  auto engine = start({"", "Hi-fi"});
  std::vector<std::size_t> sizes;
  for (int mix = 0; mix < 6; ++mix) {
    engine->mix_tick(1.0f, false, no_volumes);
    // Read before anything is played, so the sizes grow as 882, 1764, 2646, 3528 and 4410. The
    // fifth mix finds 3528 and keeps it; the sixth finds 4410, empties the ring and leaves only
    // its own 882.
    sizes.push_back(engine->playback_queued());
    advance(20);
  }
  // 960 × 44100 / 48000 = 882 a mix. The ring is emptied before a mix when it holds more than
  // 3528 samples (80 ms at 44.1 kHz): 3528 itself is kept.
  ASSERT_EQ(sizes.size(), 6u);
  EXPECT_NEAR(static_cast<double>(sizes[0]), 882, 1);
  EXPECT_NEAR(static_cast<double>(sizes[3]), 3528, 1);
  EXPECT_NEAR(static_cast<double>(sizes[4]), 4410, 1);
  EXPECT_NEAR(static_cast<double>(sizes[5]), 882, 1);
  output().play<std::int16_t>(882);
  EXPECT_NEAR(static_cast<double>(engine->playback_queued()), 0, 1);
}

TEST_F(EngineTest, MixesOnePer20msAndResamplesATonePreservingItsPitch) {
  host.add_device("Hi-fi", std::nullopt, DeviceFormat{44'100, 1, SampleFormat::F32});
  auto engine = start({"", "Hi-fi"});
  const PublicKey peer{Bytes32{1}};
  const auto packets = test::tone_packets(30);
  std::vector<float> played;
  for (std::uint32_t i = 0; i < packets.size(); ++i) {
    engine->receive_voice(peer, VoicePacket{1, i, packets[i]});
    for (int tick = 0; tick < 5; ++tick) {  // five 4 ms ticks: one mix among them
      engine->mix_tick(1.0f, false, no_volumes);
      advance(4);
    }
    // At 44.1 kHz, 882 samples last 20 ms, the same time as the five ticks, so playback keeps pace
    // with the mixes.
    const auto out = output().play<float>(882);
    played.insert(played.end(), out.begin(), out.end());
  }
  // Skip the priming and the decoder's start; then the 440 Hz tone dominates at 44.1 kHz.
  const std::span<const float> steady = std::span<const float>(played).subspan(882 * 8);
  const double at_440 = test::goertzel_power(steady, 440, 44'100);
  EXPECT_GT(at_440, 0.04);  // a 0.5 sine gives 0.0625
  // Playing 48 kHz samples unchanged at 44.1 kHz would lower the tone to about 404 Hz, and
  // resampling the wrong way would raise it to about 479 Hz. Little power may therefore be found
  // near either.
  EXPECT_LT(test::goertzel_power(steady, 480, 44'100), at_440 / 50);
  EXPECT_LT(test::goertzel_power(steady, 406, 44'100), at_440 / 50);
}

TEST_F(EngineTest, MemberVolumesScaleEachSpeaker) {
  const PublicKey loud{Bytes32{1}};
  const PublicKey muted{Bytes32{2}};
  const PublicKey absent{Bytes32{3}};
  const auto packets = test::tone_packets(20);
  // Plays the same tone from each speaker in step and returns the power at 440 Hz, leaving out the
  // first eight frames, where playback is still starting.
  const auto power = [&](std::vector<PublicKey> speakers, float output_volume) {
    // A new engine for each measurement, so no receiver or queued sound carries over from the one
    // before.
    auto engine = start();
    std::map<PublicKey, float> volumes{{loud, 0.5f}, {muted, 0.0f}};
    std::vector<float> played;
    for (std::uint32_t i = 0; i < packets.size(); ++i) {
      for (const PublicKey& key : speakers) {
        engine->receive_voice(key, VoicePacket{1, i, packets[i]});
      }
      engine->mix_tick(output_volume, false, volumes);
      advance(20);
      const auto out = output().play<float>(kAudioFrameSamples);
      if (i >= 8) played.insert(played.end(), out.begin(), out.end());
    }
    return test::goertzel_power(played, 440, 48'000);
  };
  const double full = power({absent}, 1.0f);  // no entry: 1.0
  EXPECT_GT(full, 0.04);
  // A volume of 0 has to give exact silence, so this comparison has no tolerance.
  EXPECT_EQ(power({muted}, 1.0f), 0.0);
  // Power grows with the square of the amplitude: a volume of 0.5 gives 0.25. Two speakers in step
  // at 0.5 and 1.0 add up to 1.5, which gives 2.25.
  EXPECT_NEAR(power({loud}, 1.0f) / full, 0.25, 0.02);
  EXPECT_NEAR(power({absent}, 0.5f) / full, 0.25, 0.02);
  EXPECT_NEAR(power({loud, absent}, 1.0f) / full, 2.25, 0.1);
}

TEST_F(EngineTest, AReceiverSilentFor3sIsDroppedAndItsNextPacketStartsANewOne) {
  auto engine = start();
  const PublicKey peer{Bytes32{9}};
  const auto packets = test::tone_packets(1);
  engine->receive_voice(peer, VoicePacket{1, 0, packets[0]});
  // The last mix in this loop runs 2,960 ms after the packet, and the receiver is still there. The
  // mix below runs at exactly 3,000 ms and drops it, so the limit itself already counts as silent.
  for (int ms = 0; ms < 2'980; ms += 20) {
    engine->mix_tick(1.0f, false, no_volumes);
    advance(20);
  }
  EXPECT_EQ(engine->receivers().size(), 1u);
  advance(20);
  engine->mix_tick(1.0f, false, no_volumes);
  EXPECT_TRUE(engine->receivers().empty());
  engine->receive_voice(peer, VoicePacket{1, 500, packets[0]});
  ASSERT_EQ(engine->receivers().size(), 1u);
  // The new receiver accepts sequence 500 as its first packet, far from the old 0, and has not
  // begun to play.
  EXPECT_FALSE(engine->receivers().at(peer).playing());
}

TEST_F(EngineTest, AMixResetEmptiesTheRingAndDropsEveryReceiver) {
  auto engine = start();
  const auto packets = test::tone_packets(3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    engine->receive_voice(PublicKey{Bytes32{4}}, VoicePacket{1, i, packets[i]});
  }
  engine->mix_tick(1.0f, false, no_volumes);
  ASSERT_EQ(engine->playback_queued(), kAudioFrameSamples);
  advance(20);
  // Another mix is due by now, yet the reset tick adds nothing, so the ring is still empty after
  // it.
  engine->mix_tick(1.0f, true, no_volumes);
  EXPECT_EQ(engine->playback_queued(), 0u);
  EXPECT_TRUE(engine->receivers().empty());
  // An empty ring plays as silence, not as leftover samples.
  for (float x : output().play<float>(4)) EXPECT_EQ(x, 0.0f);
}

TEST_F(EngineTest, StreamErrorsBecomeDisconnectNoticesOneAtATime) {
  auto engine = start();
  EXPECT_FALSE(engine->take_device_disconnect_notice());
  // Both streams share one queue, which hands out errors in the order they were raised. When it is
  // full, the newest error is lost and the waiting ones stay.
  input().fail("The microphone was unplugged");
  output().fail("The speakers were unplugged");
  output().fail("again");
  output().fail("dropped: three already wait");
  EXPECT_EQ(engine->take_device_disconnect_notice(),
            "Voice device disconnected. The microphone was unplugged");
  EXPECT_EQ(engine->take_device_disconnect_notice(),
            "Voice device disconnected. The speakers were unplugged");
  EXPECT_EQ(engine->take_device_disconnect_notice(), "Voice device disconnected. again");
  EXPECT_FALSE(engine->take_device_disconnect_notice());
}

TEST_F(EngineTest, DroppingTheEngineClosesTheInputBeforeTheOutput) {
  auto engine = start();
  engine.reset();
  EXPECT_EQ(host.closed_order(),
            (std::vector<AudioDirection>{AudioDirection::Input, AudioDirection::Output}));
}

TEST(FindAudioDevice, DefaultsNamesAndFailures) {
  FakeAudioHost host;
  // The input endpoint is added first, so a search by this name finds it even when an output is
  // wanted.
  host.add_device("USB Audio", kMono48k, std::nullopt);
  host.add_device("USB Audio", std::nullopt, kMono48k);  // a second endpoint of the same name
  host.add_device("Speakers", std::nullopt, kMono48k);
  host.set_default(AudioDirection::Output, "Speakers");

  auto found = find_audio_device(host, AudioDirection::Output, "");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Speakers");
  // Having an input device is not enough: this host was never given a default input.
  EXPECT_EQ(find_audio_device(host, AudioDirection::Input, "").error().message,
            "No microphone found");
  // A named device is the first of that name in the host's order, whatever its direction.
  found = find_audio_device(host, AudioDirection::Output, "USB Audio");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->input);
  // The lookup does not check the direction of a named device. That is left to the caller, and
  // AudioEngine::start reports such a device as not supporting output.
  EXPECT_FALSE(found->output);
  // Names are compared with their letter case.
  EXPECT_EQ(find_audio_device(host, AudioDirection::Output, "usb audio").error().message,
            "The selected audio device is no longer connected");

  host.set_default(AudioDirection::Output, {});
  EXPECT_EQ(find_audio_device(host, AudioDirection::Output, "").error().message,
            "No audio output found");
  host.fail_enumeration("The audio service is not running");
  // The speakers do exist on this host, so the error comes from the enumeration and not from the
  // name.
  EXPECT_EQ(find_audio_device(host, AudioDirection::Input, "Speakers").error().message,
            "The audio service is not running");
}

}  // namespace
}  // namespace qv
