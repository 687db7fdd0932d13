/*
 * Cuts VP8 frames into packets that each begin with a 4-byte descriptor, and rebuilds frames from
 * received ones. On receipt, push reads the descriptor, lets the assembler place the packet by
 * sequence number, and appends what follows the descriptor.
 */
#include "net/rtc/rtp_vp8.h"

#include <algorithm>
#include <cassert>

namespace qv {
namespace {

constexpr std::size_t kDescriptorBytes = 4;  // what the packetizer writes: X, I and a 15-bit id

}  // namespace

std::optional<Vp8Descriptor> read_vp8_descriptor(ByteSpan p) {
  if (p.empty()) return std::nullopt;
  Vp8Descriptor d;
  d.start_of_partition = (p[0] & 0x10) != 0;
  d.partition = p[0] & 0x07;
  std::size_t at = 1;
  if (p[0] & 0x80) {
    if (at >= p.size()) return std::nullopt;
    const std::uint8_t ext = p[at++];
    if (ext & 0x80) {
      if (at >= p.size()) return std::nullopt;
      at += (p[at] & 0x80) ? 2 : 1;
    }
    // L adds one byte, and T and K share one; the check below covers these skipped bytes together.
    if (ext & 0x40) ++at;
    if (ext & 0x30) ++at;
    if (at > p.size()) return std::nullopt;
  }
  d.size = at;
  return d;
}

void Vp8Packetizer::packetize(ByteSpan frame, std::uint32_t timestamp, RtpSender& sender,
                              std::vector<Bytes>& packets, std::size_t budget) {
  assert(budget > kRtpHeaderBytes + kDescriptorBytes);
  if (frame.empty()) return;
  const std::size_t room = budget - kRtpHeaderBytes - kDescriptorBytes;
  // At the default budget room is 1168, so a 3000-byte frame needs 3 packets and is cut into
  // 1000-byte pieces rather than 1168, 1168 and 664.
  const std::size_t count = (frame.size() + room - 1) / room;
  const std::size_t piece = (frame.size() + count - 1) / count;  // even pieces
  // The top bit announces a two-byte id: 0x1234 is written as 92 34.
  const std::uint8_t id_high = static_cast<std::uint8_t>(0x80 | (picture_id_ >> 8));
  const std::uint8_t id_low = static_cast<std::uint8_t>(picture_id_);
  for (std::size_t at = 0; at < frame.size(); at += piece) {
    const std::size_t n = std::min(piece, frame.size() - at);
    const bool last = at + n == frame.size();
    const Bytes descriptor{static_cast<std::uint8_t>(at == 0 ? 0x90 : 0x80), 0x80, id_high, id_low};
    Bytes packet;
    packet.reserve(kRtpHeaderBytes + kDescriptorBytes + n);
    // The descriptor goes in as the payload and the frame bytes are added behind it, which saves
    // building a joined buffer.
    append_rtp_packet(sender.next_header(timestamp, last), descriptor, packet);
    packet.insert(packet.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                  frame.begin() + static_cast<std::ptrdiff_t>(at + n));
    packets.push_back(std::move(packet));
  }
  picture_id_ = (picture_id_ + 1) & 0x7FFF;
}

std::optional<MediaFrame> Vp8Depacketizer::push(const RtpPacketView& packet) {
  if (packet.payload.empty()) {
    assembler_.padding(packet.header);
    return std::nullopt;
  }
  const auto descriptor = read_vp8_descriptor(packet.payload);
  const bool starts = descriptor && descriptor->start_of_partition && descriptor->partition == 0;
  // Called even when the descriptor is unreadable, so the sequence number still moves on.
  const auto begin = assembler_.begin_packet(packet.header, starts);
  if (begin.late) return std::nullopt;
  bool key_frame = false;
  if (begin.append) {
    const ByteSpan data = descriptor ? packet.payload.subspan(descriptor->size) : ByteSpan{};
    if (!descriptor || data.empty()) {
      assembler_.break_frame();
    } else {
      // Later pieces hold arbitrary data in this bit; end_packet keeps the first piece's answer
      // for the frame.
      if (begin.new_frame) key_frame = (data[0] & 0x01) == 0;
      // The result can be ignored because append breaks the frame itself on failure.
      assembler_.append(data);
    }
  }
  return assembler_.end_packet(packet.header, key_frame);
}

}  // namespace qv
