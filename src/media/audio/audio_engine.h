// AudioEngine: the voice half of a call, from microphone to packets and from packets to the
// speakers.
//
// It opens one output device and, when the user may speak, one input device. The input
// callback cuts 20 ms frames at 48 kHz into a small queue; encode_tick takes at most one per
// 20 ms, applies the input gain, measures the level and hands the Opus frame to a VoiceSink.
// Received packets go into one VoiceReceiver per peer; mix_tick takes one frame from each per
// 20 ms, mixes them at their volumes, resamples to the device's rate and pushes the result
// into the playback ring that the output callback drains. The ring is cut back to empty
// whenever it holds more than 80 ms, so playout delay stays bounded whatever the clocks do.
//
// The engine is restarted rather than reconfigured: the worker drops it and starts a new one
// when the devices or the right to speak change, and drops it when the user leaves voice.
//
// Each worker tick with an engine calls, in this order: encode_tick, level() for the meter,
// receive_voice for every packet received since the last tick (or receive_from), mix_tick,
// each receiver's last_voiced() for the speaking times, take_device_disconnect_notice().
// Ticks may come as often as they like; the 20 ms deadlines inside set the pace.
//
// What the worker acts on (the engine itself changes nothing outside it):
//   - start() failed: leave voice and show the error's text as a notice.
//   - take_status_text() gave a text after start (listening only): set the user self-muted
//     (not deafened), announce presence, show the text; when the user next transmits, start
//     the engine again to retry the microphone.
//   - take_device_disconnect_notice() gave a text: leave voice and show it.
//
// Thread contract:
//   - start() runs on the worker while it does NOT hold the client's shared lock: it opens
//     devices, which can take hundreds of milliseconds, and must not stall the interface.
//   - Every other member, and the destructor, runs on the worker, one call at a time. The
//     engine is not behind the shared lock; the worker copies out what the interface shows.
//   - The device threads run only the callbacks (device_callbacks.h); they share the frame
//     queue, the error queue and the playback ring with the engine and never wait for it.
//   - Destroying the engine stops and closes the input stream, then the output stream, and
//     only then frees what their callbacks use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/public_key.h"
#include "media/audio/audio_frame.h"
#include "media/audio/audio_host.h"
#include "media/audio/device_callbacks.h"
#include "media/audio/playback_ring.h"
#include "media/audio/voice_codec.h"
#include "media/audio/voice_io.h"
#include "media/audio/voice_receiver.h"
#include "model/media_packets.h"
#include "model/setting_values.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kCouldNotOpenSpeakers = "Could not open speakers";
inline constexpr std::string_view kNoOutputSupport = "Device does not support output";
inline constexpr std::string_view kNoInputSupport = "Device does not support input";
inline constexpr std::string_view kUnsupportedOutputFormat = "Unsupported output format";
inline constexpr std::string_view kUnsupportedMicrophoneFormat = "Unsupported microphone format";
inline constexpr std::string_view kListeningOnly = "Listening only. Microphone unavailable. ";
inline constexpr std::string_view kDeviceDisconnected = "Voice device disconnected. ";

// A receiver that has heard nothing for this long is dropped at the next mix.
inline constexpr std::chrono::seconds kReceiverIdle{3};
// The ring never holds more than this before a new frame goes in.
inline constexpr std::uint32_t kRingLimitAt48k = 3840;  // 80 ms

class AudioEngine {
 public:
  // Opens the output device named by `devices.output_device` (empty: the system default) and,
  // when `open_microphone` is set, the input device `devices.input_device`; then the encoder.
  // An output failure fails the start with "Could not open speakers: " and its cause; an
  // input failure leaves the engine listening only, with a status text. `host` and `clock`
  // must outlive the engine. Call without the client's lock (see the thread contract).
  static Result<std::unique_ptr<AudioEngine>> start(AudioHost& host, Clock& clock,
                                                    const DeviceNames& devices,
                                                    bool open_microphone);

  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // One worker tick's encode step. With `reset` (self-muted, deafened, or push-to-talk not
  // held) it drops the waiting frames, zeroes the level and sends nothing. Otherwise, once per
  // 20 ms, it encodes the oldest captured frame and hands it to `sink`.
  void encode_tick(float input_gain, bool reset, VoiceSink& sink);

  // Puts one received packet into its sender's receiver, creating the receiver on its first
  // packet. Call for every received packet, in arrival order, before mix_tick.
  void receive_voice(const PublicKey& peer, VoicePacket packet);
  // receive_voice for every packet `source` holds, in its order.
  void receive_from(VoiceSource& source);

  // One worker tick's mix step. With `reset` (deafened) it empties the ring and drops every
  // receiver. Otherwise, once per 20 ms, it mixes one frame of every receiver at
  // output_volume × its member volume (1.0 when absent) into the ring.
  void mix_tick(float output_volume, bool reset, const std::map<PublicKey, float>& member_volumes);

  // The RMS of the last encoded frame (0 after a reset), for the level meter.
  float level() const { return level_; }
  // True when no input stream is open.
  bool listening_only() const { return input_stream_ == nullptr; }
  // The listening-only text of a failed microphone, given once.
  std::optional<std::string> take_status_text();
  // "Voice device disconnected. " and the text of one waiting stream error, if any.
  std::optional<std::string> take_device_disconnect_notice();
  // The remote speakers by device key; each one's last_voiced() is its speaking time.
  const std::map<PublicKey, VoiceReceiver>& receivers() const { return receivers_; }
  // The sequence number the next encoded frame will carry.
  std::uint32_t sequence() const { return sequence_; }
  // Samples waiting in the playback ring, at the output device's rate.
  std::size_t playback_queued() const { return ring_->access().size(); }

 private:
  struct Queues {
    FrameQueue frames;
    StreamErrorQueue errors;
  };

  explicit AudioEngine(Clock& clock);
  Status open_output(AudioHost& host, std::string_view name);
  Status open_input(AudioHost& host, std::string_view name);
  void push_mix(const AudioFrame& mix);

  Clock& clock_;
  // What the callbacks use lives apart from the engine and is declared before the streams, so
  // that it is freed after them.
  std::unique_ptr<Queues> queues_;
  std::shared_ptr<PlaybackRing> ring_;
  std::unique_ptr<PlaybackCallback> playback_;
  std::unique_ptr<CaptureCallback> capture_;
  std::unique_ptr<AudioStream> output_stream_;
  std::unique_ptr<AudioStream> input_stream_;  // none: listening only
  std::optional<std::string> status_text_;
  AudioInstant encode_deadline_;
  AudioInstant mix_deadline_;
  VoiceEncoder encoder_;
  double output_step_ = 1.0;  // 48000 / output rate
  std::size_t ring_limit_ = kRingLimitAt48k;
  double output_position_ = 0;
  float last_mixed_ = 0;
  std::map<PublicKey, VoiceReceiver> receivers_;
  std::uint32_t sequence_ = 0;
  float level_ = 0;
};

}  // namespace qv
