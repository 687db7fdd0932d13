// Where the engine's voice goes out and comes in: the two seams the device worker fills.
//
// VoiceSink takes each encoded frame with its sequence number; the worker's one sends it to
// the voice channel's members (the node's send_voice_packet). VoiceSource hands over the voice
// packets received since the last tick, in arrival order; the worker's one drains the node's
// queue of received voice.
//
// Thread-safety: both are called on the worker, inside AudioEngine::encode_tick and
// AudioEngine::receive_from, with whatever lock the worker holds for them.
#pragma once

#include <cstdint>
#include <optional>

#include "crypto/public_key.h"
#include "model/media_packets.h"
#include "platform/bytes.h"

namespace qv {

class VoiceSink {
 public:
  virtual ~VoiceSink() = default;
  // `payload` is valid only during the call.
  virtual void send_voice_packet(std::uint32_t sequence, ByteSpan payload) = 0;
};

struct ReceivedVoice {
  PublicKey peer;  // the sender's device key
  VoicePacket packet;
};

class VoiceSource {
 public:
  virtual ~VoiceSource() = default;
  // The oldest packet not yet taken, none when all are taken.
  virtual std::optional<ReceivedVoice> take_received_voice() = 0;
};

}  // namespace qv
