// VoiceReceiver: one remote speaker's jitter buffer, decoder and playout state.
//
// Packets are held by sequence number until the mix takes them, one 20 ms frame per mix. A
// receiver primes before it plays (three packets, or one once 50 ms have passed) so that a
// little network jitter does not starve it; a lost frame is rebuilt from the next packet's
// forward error correction when that packet is already here, else concealed; after four
// misses in a row, or a pause, a jump or an overfull buffer, it primes again. It also notes
// when its speaker was last audible, which the voice room shows as speaking.
//
// Thread-safety: a receiver belongs to the worker; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "media/audio/audio_frame.h"
#include "media/audio/voice_codec.h"
#include "model/media_packets.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// A pause longer than this between two packets starts the stream over.
inline constexpr std::chrono::milliseconds kReceiverPause{300};
// A single held packet starts playout once priming has lasted this long.
inline constexpr std::chrono::milliseconds kPrimingWait{50};
// A packet further ahead than this of the next frame due starts the stream over.
inline constexpr std::int32_t kMaxLead = 10;
inline constexpr std::size_t kMaxHeldPackets = 8;
inline constexpr std::uint8_t kMaxMisses = 3;
// A decoded frame louder than this (RMS) counts as speaking.
inline constexpr float kVoicedRms = 0.008f;

class VoiceReceiver {
 public:
  // A receiver decoding through `decoder`, priming from `now`.
  VoiceReceiver(std::unique_ptr<FrameDecoder> decoder, AudioInstant now);

  // Takes one packet that arrived at `now`. Never fails: late packets are dropped, a
  // duplicate of a held one replaces it.
  void push(VoicePacket packet, AudioInstant now);
  // The next 20 ms to play at `now`; silence when there is nothing to play.
  AudioFrame next_frame(AudioInstant now);

  bool playing() const { return playing_ != 0; }
  std::uint32_t next_sequence() const { return next_sequence_; }
  AudioInstant last_arrival() const { return last_arrival_; }
  // When a decoded frame was last louder than kVoicedRms; none until one was.
  std::optional<AudioInstant> last_voiced() const { return last_voiced_; }
  std::size_t held() const { return buffer_.size(); }
  std::uint8_t misses() const { return misses_; }

 private:
  void restart_priming(AudioInstant now);

  std::uint32_t playing_ = 0;  // 0 priming, 1 playing
  std::uint32_t next_sequence_ = 0;
  AudioInstant last_arrival_;
  AudioInstant priming_start_;
  std::optional<AudioInstant> last_voiced_;
  std::unique_ptr<FrameDecoder> decoder_;
  std::map<std::uint32_t, Bytes> buffer_;  // ordered as plain unsigned numbers
  std::uint8_t misses_ = 0;
};

// A receiver with a fresh Opus decoder (48 kHz mono), or the Opus error.
Result<VoiceReceiver> new_voice_decoder(AudioInstant now);

}  // namespace qv
