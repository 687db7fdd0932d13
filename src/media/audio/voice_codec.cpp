/*
 * Wraps the Opus C library behind owning C++ types. The two factory functions create an encoder or
 * decoder and give it to a unique_ptr at once. Encoding turns one frame into a payload in the
 * caller's buffer, while normal decoding, recovery from the next packet and concealment share
 * run(), which differs only in the data and the FEC flag it is given. Opus keeps state between
 * calls, so frames must be passed in stream order.
 */
#include "media/audio/voice_codec.h"

#include <opus.h>

#include <algorithm>
#include <limits>
#include <string>

namespace qv {
namespace {

std::string opus_text(int code) { return opus_strerror(code); }

}  // namespace

void VoiceEncoder::Free::operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
void OpusFrameDecoder::Free::operator()(OpusDecoder* decoder) const {
  opus_decoder_destroy(decoder);
}

Result<VoiceEncoder> new_voice_encoder() {
  int code = OPUS_OK;
  OpusEncoder* raw = opus_encoder_create(kVoiceSampleRate, 1, OPUS_APPLICATION_VOIP, &code);
  if (code != OPUS_OK || raw == nullptr) {
    return fail("Could not create the Opus encoder: " + opus_text(code));
  }
  VoiceEncoder encoder;
  // Ownership is taken before the settings below, so a refused one frees the encoder on the way
  // out.
  encoder.encoder_.reset(raw);
  // Each ctl runs in turn; the first failure is the one reported.
  const auto set = [&](const char* name, int result) -> Status {
    if (result != OPUS_OK) {
      return fail(std::string("Could not set the Opus ") + name + ": " + opus_text(result));
    }
    return ok();
  };
  QV_CHECK(set("bit rate", opus_encoder_ctl(raw, OPUS_SET_BITRATE(24'000))));
  QV_CHECK(set("complexity", opus_encoder_ctl(raw, OPUS_SET_COMPLEXITY(6))));
  QV_CHECK(set("variable bit rate", opus_encoder_ctl(raw, OPUS_SET_VBR(1))));
  // This works together with the loss setting after it: Opus spends bits on redundancy only when
  // it expects some loss.
  QV_CHECK(set("forward error correction", opus_encoder_ctl(raw, OPUS_SET_INBAND_FEC(1))));
  QV_CHECK(set("expected packet loss", opus_encoder_ctl(raw, OPUS_SET_PACKET_LOSS_PERC(8))));
  QV_CHECK(set("discontinuous transmission", opus_encoder_ctl(raw, OPUS_SET_DTX(1))));
  return encoder;
}

Result<std::size_t> VoiceEncoder::encode(const AudioFrame& frame, std::span<std::uint8_t> out) {
  // Opus takes a signed 32-bit length, so a larger buffer is reported as that type's maximum
  // instead of wrapping to a negative number.
  const auto room = static_cast<opus_int32>(
      std::min<std::size_t>(out.size(), std::numeric_limits<opus_int32>::max()));
  const opus_int32 written =
      opus_encode_float(encoder_.get(), frame.data(), kAudioFrameSamples, out.data(), room);
  if (written < 0) return fail("Opus could not encode a frame: " + opus_text(written));
  return static_cast<std::size_t>(written);
}

Result<std::unique_ptr<FrameDecoder>> new_opus_decoder() {
  int code = OPUS_OK;
  OpusDecoder* raw = opus_decoder_create(kVoiceSampleRate, 1, &code);
  if (code != OPUS_OK || raw == nullptr) {
    return fail("Could not create the Opus decoder: " + opus_text(code));
  }
  auto decoder = std::unique_ptr<OpusFrameDecoder>(new OpusFrameDecoder());
  decoder->decoder_.reset(raw);
  return std::unique_ptr<FrameDecoder>(std::move(decoder));
}

bool OpusFrameDecoder::run(const std::uint8_t* data, std::size_t size, bool fec, AudioFrame& out) {
  if (size > static_cast<std::size_t>(std::numeric_limits<opus_int32>::max())) return false;
  // The output room is one 20 ms frame, so a packet that holds more audio than that is an error
  // and gives false. For recovery and concealment the same number tells Opus how much audio is
  // missing.
  const int samples = opus_decode_float(decoder_.get(), data, static_cast<opus_int32>(size),
                                        out.data(), kAudioFrameSamples, fec ? 1 : 0);
  if (samples < 0) return false;
  // A packet may carry less than 20 ms (2.5 to 10 ms are valid Opus durations): the rest of
  // the frame is silence, not what the buffer held from an earlier frame.
  std::fill(out.begin() + samples, out.end(), 0.0f);
  return true;
}

bool OpusFrameDecoder::decode(ByteSpan payload, AudioFrame& out) {
  return run(payload.data(), payload.size(), false, out);
}

// Call this before decoding next_payload itself, since the rebuilt frame comes earlier in the
// stream. When the payload carries no redundancy, Opus conceals instead, and the result is still
// true.
bool OpusFrameDecoder::decode_fec(ByteSpan next_payload, AudioFrame& out) {
  return run(next_payload.data(), next_payload.size(), true, out);
}

// Null data is how Opus is told of a lost packet; it continues the sound from its decoder state.
bool OpusFrameDecoder::conceal(AudioFrame& out) { return run(nullptr, 0, false, out); }

}  // namespace qv
