// RTP packets: the fixed header, its CSRCs, extension and padding, read and written.
//
//   byte 0     V=2 (2 bits) P X CC (4 bits)
//   byte 1     M PT (7 bits)
//   bytes 2..4 sequence number   u16 big-endian
//   bytes 4..8 timestamp         u32 big-endian
//   bytes 8..12 SSRC             u32 big-endian
//   then CC CSRCs of 4 bytes, an extension (2-byte profile, 2-byte length in words, the words)
//   when X is set, the payload, and when P is set padding whose last byte is its length.
//
// Reading checks every length against the packet before touching a byte, so a hostile packet
// is refused with an error and never read past its end. Writing produces only the fixed header
// (no CSRCs, no extension, no padding): that is all our senders need.
//
// Thread-safety: pure functions; RtpSender is a plain value owned by one session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kRtpHeaderBytes = 12;
// What one packet may hold before protection: below the 1,200 bytes a browser path takes in one
// datagram, with room for the 16-byte authentication tag of either protection profile.
inline constexpr std::size_t kRtpPacketBudget = 1'184;

inline constexpr std::string_view kRtpTooShort = "RTP packet too short";
inline constexpr std::string_view kRtpBadVersion = "RTP version is not 2";
inline constexpr std::string_view kRtpBadLayout = "RTP header lengths exceed the packet";

struct RtpHeader {
  bool marker = false;
  std::uint8_t payload_type = 0;  // 0..127
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
};

struct RtpPacketView {
  RtpHeader header;
  ByteSpan payload;  // points into the packet it was read from; padding removed
};

// Splits one received (unprotected) packet into its header and payload.
Result<RtpPacketView> read_rtp_packet(ByteSpan packet);

// Appends the 12-byte header and the payload to `out`.
void append_rtp_packet(const RtpHeader& header, ByteSpan payload, Bytes& out);

// The outgoing side of one RTP stream: its SSRC, its payload type and the running sequence
// number (which starts wherever the caller says: a random start makes a known-plaintext attack
// on the first packets harder, RFC 3550 section 5.1).
class RtpSender {
 public:
  RtpSender(std::uint32_t ssrc, std::uint8_t payload_type, std::uint16_t first_sequence)
      : ssrc_(ssrc), payload_type_(payload_type), next_sequence_(first_sequence) {}

  std::uint32_t ssrc() const { return ssrc_; }
  std::uint8_t payload_type() const { return payload_type_; }

  // The header of the next packet; every call takes the next sequence number.
  RtpHeader next_header(std::uint32_t timestamp, bool marker);

 private:
  std::uint32_t ssrc_;
  std::uint8_t payload_type_;
  std::uint16_t next_sequence_;
};

}  // namespace qv
