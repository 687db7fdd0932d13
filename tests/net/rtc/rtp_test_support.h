// Hand-made RTP packets for the depacketizer tests.
#pragma once

#include <cstdint>
#include <vector>

#include "net/rtc/rtp_frame_assembler.h"
#include "net/rtc/rtp_packet.h"
#include "platform/bytes.h"

namespace qv::test {

struct SentPacket {
  std::uint16_t sequence;
  std::uint32_t timestamp;
  bool marker;
  Bytes payload;
};

// Payload type and SSRC are the same for every packet made here, so the packets of a test read as
// one stream.
inline Bytes rtp_bytes(const SentPacket& p) {
  RtpHeader header;
  header.sequence = p.sequence;
  header.timestamp = p.timestamp;
  header.marker = p.marker;
  header.payload_type = 96;
  header.ssrc = 7;
  Bytes out;
  append_rtp_packet(header, p.payload, out);
  return out;
}

// Feeds raw packets to a depacketizer and gathers the frames it hands out.
template <class Depacketizer>
std::vector<MediaFrame> depacketize_all(Depacketizer& d, const std::vector<Bytes>& packets) {
  std::vector<MediaFrame> frames;
  for (const Bytes& packet : packets) {
    auto view = read_rtp_packet(packet);
    // A packet that does not read as RTP is passed over without failing the test; the depacketizer
    // just never sees it.
    if (!view) continue;
    // Order matters: the depacketizer carries state from one push to the next, and a frame comes
    // out at the packet that completes it.
    if (auto frame = d.push(*view)) frames.push_back(std::move(*frame));
  }
  return frames;
}

// Serializes the listed packets first, then leaves the work to the overload for raw bytes.
template <class Depacketizer>
std::vector<MediaFrame> depacketize_all(Depacketizer& d, const std::vector<SentPacket>& sent) {
  std::vector<Bytes> packets;
  for (const SentPacket& p : sent) packets.push_back(rtp_bytes(p));
  return depacketize_all(d, packets);
}

}  // namespace qv::test
