/*
 * Reads key-frame requests out of RTCP compounds and writes compounds that carry one. The reader
 * peels packets off the front by their length fields, and any malformed one fails the whole
 * compound, dropping requests already collected. Both writers build on the same two helpers, so
 * each request follows an empty receiver report.
 */
#include "net/rtc/rtcp_feedback.h"

#include <string>

#include "net/rtc/big_endian.h"

namespace qv {
namespace {

constexpr std::uint8_t kReceiverReport = 201;
constexpr std::uint8_t kPayloadFeedback = 206;
constexpr std::uint8_t kPliFormat = 1;
constexpr std::uint8_t kFirFormat = 4;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kFeedbackHeaderBytes = 12;  // header, sender SSRC, media source SSRC
constexpr std::size_t kFirEntryBytes = 8;

// words counts the whole packet, header included, and must be at least 1; count must stay below 32
// to leave the version and padding bits alone. A PLI of 3 words starts 0x81, 206, 0, 2.
void append_header(Bytes& out, std::uint8_t count, std::uint8_t type, std::size_t words) {
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  out.push_back(type);
  append_be16(out, static_cast<std::uint16_t>(words - 1));
}

void append_empty_receiver_report(Bytes& out, std::uint32_t sender_ssrc) {
  append_header(out, 0, kReceiverReport, 2);
  append_be32(out, sender_ssrc);
}

}  // namespace

Result<KeyFrameRequests> read_rtcp_compound(ByteSpan compound) {
  if (compound.empty()) return fail(std::string(kRtcpMalformed));
  KeyFrameRequests requests;
  while (!compound.empty()) {
    if (compound.size() < kHeaderBytes || (compound[0] >> 6) != 2) {
      return fail(std::string(kRtcpMalformed));
    }
    // A length field of 2 gives 4 * (2 + 1) = 12 bytes. Even 65535 gives only 262144, so this
    // cannot overflow.
    const std::size_t bytes = 4 * (std::size_t{read_be16(compound, 2)} + 1);
    if (bytes > compound.size()) return fail(std::string(kRtcpMalformed));
    ByteSpan packet = compound.first(bytes);
    compound = compound.subspan(bytes);
    if (packet[0] & 0x20) {
      // Padding counts itself and stays behind the 4-byte header.
      const std::size_t pad = packet.back();
      if (pad == 0 || pad > bytes - kHeaderBytes) return fail(std::string(kRtcpMalformed));
      // Padding goes before the size checks below, which would otherwise count it as entries: 24
      // bytes with 4 of padding leave 20, exactly one FIR entry.
      packet = packet.first(bytes - pad);
    }
    if (packet[1] != kPayloadFeedback) continue;
    const std::uint8_t format = packet[0] & 0x1F;
    if (format != kPliFormat && format != kFirFormat) continue;
    if (packet.size() < kFeedbackHeaderBytes) return fail(std::string(kRtcpMalformed));
    if (format == kPliFormat) {
      requests.media_ssrcs.push_back(read_be32(packet, 8));
      continue;
    }
    const ByteSpan entries = packet.subspan(kFeedbackHeaderBytes);
    if (entries.empty() || entries.size() % kFirEntryBytes != 0) {
      return fail(std::string(kRtcpMalformed));
    }
    for (std::size_t at = 0; at < entries.size(); at += kFirEntryBytes) {
      // The entry's sequence number is not looked at, so a repeated FIR lists its SSRC again.
      requests.media_ssrcs.push_back(read_be32(entries, at));
    }
  }
  return requests;
}

Bytes write_pli_compound(std::uint32_t sender_ssrc, std::uint32_t media_ssrc) {
  Bytes out;
  out.reserve(8 + kFeedbackHeaderBytes);
  append_empty_receiver_report(out, sender_ssrc);
  append_header(out, kPliFormat, kPayloadFeedback, 3);
  append_be32(out, sender_ssrc);
  append_be32(out, media_ssrc);
  return out;
}

Bytes write_fir_compound(std::uint32_t sender_ssrc, std::uint32_t media_ssrc,
                         std::uint8_t sequence) {
  Bytes out;
  out.reserve(8 + kFeedbackHeaderBytes + kFirEntryBytes);
  append_empty_receiver_report(out, sender_ssrc);
  // 5 words are 20 bytes: 12 of feedback header and one 8-byte entry, whose last three bytes are
  // reserved zeros.
  append_header(out, kFirFormat, kPayloadFeedback, 5);
  append_be32(out, sender_ssrc);
  append_be32(out, 0);
  append_be32(out, media_ssrc);
  out.push_back(sequence);
  out.push_back(0);
  out.push_back(0);
  out.push_back(0);
  return out;
}

}  // namespace qv
