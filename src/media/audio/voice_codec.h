// Opus, as voice uses it: 48 kHz mono, 20 ms frames.
//
// VoiceEncoder is configured for speech at a modest rate with in-band forward error
// correction, so that a receiver can rebuild a lost frame from the next packet. FrameDecoder
// is what a voice receiver decodes through; OpusFrameDecoder is the real one.
//
// Thread-safety: an encoder or a decoder is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "media/audio/audio_frame.h"
#include "platform/bytes.h"
#include "platform/result.h"

struct OpusEncoder;
struct OpusDecoder;

namespace qv {

// The encoder writes at most this much per frame.
inline constexpr std::size_t kMaxEncodedFrame = 1000;

class VoiceEncoder {
 public:
  // Encodes one frame into `out`; the payload's length, or the Opus error.
  Result<std::size_t> encode(const AudioFrame& frame, std::span<std::uint8_t> out);

 private:
  friend Result<VoiceEncoder> new_voice_encoder();
  struct Free {
    void operator()(OpusEncoder* encoder) const;
  };
  std::unique_ptr<OpusEncoder, Free> encoder_;
};

// Opus at 48 kHz, 1 channel, for voice over IP, then in this order: 24,000 bit/s,
// complexity 6, variable bit rate, in-band FEC, 8 % expected loss, DTX. The first setting the
// library refuses fails the call with an error naming it.
Result<VoiceEncoder> new_voice_encoder();

// Decodes one payload into a whole 20 ms frame. Each call reports whether it produced audio;
// on false the frame may hold anything, and the caller plays silence.
class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  // The frame carried by `payload`.
  virtual bool decode(ByteSpan payload, AudioFrame& out) = 0;
  // The frame before `next_payload`, rebuilt from the redundancy `next_payload` carries.
  virtual bool decode_fec(ByteSpan next_payload, AudioFrame& out) = 0;
  // A stand-in for a frame that never came (packet-loss concealment).
  virtual bool conceal(AudioFrame& out) = 0;
};

class OpusFrameDecoder final : public FrameDecoder {
 public:
  bool decode(ByteSpan payload, AudioFrame& out) override;
  bool decode_fec(ByteSpan next_payload, AudioFrame& out) override;
  bool conceal(AudioFrame& out) override;

 private:
  friend Result<std::unique_ptr<FrameDecoder>> new_opus_decoder();
  bool run(const std::uint8_t* data, std::size_t size, bool fec, AudioFrame& out);
  struct Free {
    void operator()(OpusDecoder* decoder) const;
  };
  std::unique_ptr<OpusDecoder, Free> decoder_;
};

// An Opus decoder for 48 kHz mono, or the Opus error.
Result<std::unique_ptr<FrameDecoder>> new_opus_decoder();

}  // namespace qv
