/*
 * Parses a packet from front to back into a view, moving start past the variable header parts and
 * end before the padding, and writes packets with the fixed header. RtpSender supplies the headers
 * for one outgoing stream, so calls to next_header must follow sending order.
 */
#include "net/rtc/rtp_packet.h"

#include <cassert>
#include <string>

#include "net/rtc/big_endian.h"

namespace qv {

Result<RtpPacketView> read_rtp_packet(ByteSpan packet) {
  if (packet.size() < kRtpHeaderBytes) return fail(std::string(kRtpTooShort));
  if ((packet[0] >> 6) != 2) return fail(std::string(kRtpBadVersion));
  const bool padding = (packet[0] & 0x20) != 0;
  const bool extension = (packet[0] & 0x10) != 0;
  const std::size_t csrc_count = packet[0] & 0x0F;

  RtpPacketView view;
  view.header.marker = (packet[1] & 0x80) != 0;
  view.header.payload_type = packet[1] & 0x7F;
  view.header.sequence = read_be16(packet, 2);
  view.header.timestamp = read_be32(packet, 4);
  view.header.ssrc = read_be32(packet, 8);

  std::size_t start = kRtpHeaderBytes + 4 * csrc_count;
  if (start > packet.size()) return fail(std::string(kRtpBadLayout));
  if (extension) {
    if (start + 4 > packet.size()) return fail(std::string(kRtpBadLayout));
    // The length counts 32-bit words after the 4-byte extension header: two CSRCs and a one-word
    // extension put the payload at 12 + 8 + 4 + 4 = 28.
    start += 4 + 4 * std::size_t{read_be16(packet, start + 2)};
    if (start > packet.size()) return fail(std::string(kRtpBadLayout));
  }
  std::size_t end = packet.size();
  if (padding) {
    // The padding counts itself, so it is at least one byte and never reaches into the header.
    const std::size_t pad = packet.back();
    // start has been checked against the size, so end - start cannot wrap; padding that fills it
    // exactly leaves an empty payload.
    if (pad == 0 || pad > end - start) return fail(std::string(kRtpBadLayout));
    end -= pad;
  }
  view.payload = packet.subspan(start, end - start);
  return view;
}

void append_rtp_packet(const RtpHeader& header, ByteSpan payload, Bytes& out) {
  // A larger type would spill into the marker bit.
  assert(header.payload_type < 128);
  out.reserve(out.size() + kRtpHeaderBytes + payload.size());
  out.push_back(0x80);
  out.push_back(static_cast<std::uint8_t>((header.marker ? 0x80 : 0) | header.payload_type));
  append_be16(out, header.sequence);
  append_be32(out, header.timestamp);
  append_be32(out, header.ssrc);
  out.insert(out.end(), payload.begin(), payload.end());
}

RtpHeader RtpSender::next_header(std::uint32_t timestamp, bool marker) {
  RtpHeader header;
  header.marker = marker;
  header.payload_type = payload_type_;
  // Wraps from 65535 to 0, as receivers expect.
  header.sequence = next_sequence_++;
  header.timestamp = timestamp;
  header.ssrc = ssrc_;
  return header;
}

}  // namespace qv
