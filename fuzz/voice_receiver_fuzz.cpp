// Feeds a voice receiver arbitrary packets from a peer, with arbitrary timing, and mixes.
//
// The input is a script of steps. A step's first byte picks it: odd pushes a packet (4 bytes
// of sequence, little-endian, then a 1-byte wait in milliseconds and a 2-byte payload length,
// then the payload, cut to what is left); even mixes one frame after waiting (byte >> 1) ms.
// Whatever the peer sends, a receiver holds at most 9 packets and plays finite samples.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "media/audio/voice_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  qv::AudioInstant now = qv::AudioInstant{} + hours(1);
  auto receiver = qv::new_voice_decoder(now);
  if (!receiver) std::abort();
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    if ((op & 1) == 0) {
      now += milliseconds(op >> 1);
      const qv::AudioFrame frame = receiver->next_frame(now);
      for (float x : frame) {
        if (!std::isfinite(x)) std::abort();
      }
      continue;
    }
    if (size - at < 7) break;
    const std::uint32_t sequence = static_cast<std::uint32_t>(data[at]) |
                                   static_cast<std::uint32_t>(data[at + 1]) << 8 |
                                   static_cast<std::uint32_t>(data[at + 2]) << 16 |
                                   static_cast<std::uint32_t>(data[at + 3]) << 24;
    now += milliseconds(data[at + 4]);
    std::size_t length = static_cast<std::size_t>(data[at + 5]) | std::size_t{data[at + 6]} << 8;
    at += 7;
    length = std::min(length, size - at);
    receiver->push(qv::VoicePacket{1, sequence, qv::Bytes(data + at, data + at + length)}, now);
    at += length;
    if (receiver->held() > qv::kMaxHeldPackets + 1) std::abort();
  }
  return 0;
}
