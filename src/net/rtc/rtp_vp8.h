// VP8 over RTP (RFC 7741): the payload descriptor in front of each piece of a frame.
//
//   byte 0       X R N S R PID(3)     S: first packet of a partition; PID: partition index
//   when X:      I L T K RSV(4)
//   when I:      M PictureID(7), and when M a second byte: PictureID's low 8 of 15 bits
//   when L:      TL0PICIDX
//   when T or K: TID(2) Y KEYIDX(5)
//
// The packetizer writes X and a 15-bit picture id that grows by one a frame (receivers use it
// to notice lost frames), S on the frame's first packet and partition 0 throughout, and cuts
// the frame into pieces so that each packet stays within kRtpPacketBudget; the last carries the
// marker. The depacketizer reads any valid descriptor, puts the frame back together through
// RtpFrameAssembler's rules, and takes the frame's key-frame mark from the P bit (bit 0 of the
// first byte) of the frame's first piece: 0 is a key frame.
//
// Thread-safety: plain values owned by one session.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "net/rtc/rtp_frame_assembler.h"
#include "net/rtc/rtp_packet.h"
#include "platform/bytes.h"

namespace qv {

struct Vp8Descriptor {
  bool start_of_partition = false;
  std::uint8_t partition = 0;
  std::size_t size = 0;  // bytes the descriptor takes
};

// Reads the descriptor at the front of a payload; nothing when it is cut short.
std::optional<Vp8Descriptor> read_vp8_descriptor(ByteSpan payload);

class Vp8Packetizer {
 public:
  explicit Vp8Packetizer(std::uint16_t first_picture_id) : picture_id_(first_picture_id & 0x7FFF) {}

  // Appends the packets of one frame to `packets` (nothing for an empty frame).
  void packetize(ByteSpan frame, std::uint32_t timestamp, RtpSender& sender,
                 std::vector<Bytes>& packets, std::size_t budget = kRtpPacketBudget);

 private:
  std::uint16_t picture_id_;
};

class Vp8Depacketizer {
 public:
  // Takes one received packet of the VP8 stream; returns a frame when it completed one.
  std::optional<MediaFrame> push(const RtpPacketView& packet);

 private:
  RtpFrameAssembler assembler_;
};

}  // namespace qv
