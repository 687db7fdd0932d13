// RTCP: walking a compound packet, and the two key-frame requests, PLI and FIR (RFC 4585,
// RFC 5104).
//
// Every RTCP packet starts with the same 4 bytes:
//   byte 0      V=2 (2 bits) P count-or-format (5 bits)
//   byte 1      packet type: 200 SR, 201 RR, 202 SDES, 203 BYE, 205 transport feedback,
//               206 payload-specific feedback
//   bytes 2..4  length in 32-bit words, minus one
// and a compound packet is several of them back to back. Payload-specific feedback goes on
// with the sender's SSRC and the media source's SSRC; a PLI (format 1) has nothing more, a FIR
// (format 4) has entries of 8 bytes (the SSRC asked for a key frame and a sequence number), and
// its media source SSRC is unused (0).
//
// The reader refuses a compound whose lengths do not add up exactly, so a hostile packet is
// never read past its end. What we send is a compound too: an empty receiver report first
// (RFC 3550 wants every compound to start with one), then the request.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kRtcpMalformed = "Malformed RTCP packet";

struct KeyFrameRequests {
  // The SSRCs a PLI or FIR in the compound asked for a key frame of, in packet order.
  std::vector<std::uint32_t> media_ssrcs;
};

// Reads an (unprotected) compound packet and collects its key-frame requests; other packets
// are walked over.
Result<KeyFrameRequests> read_rtcp_compound(ByteSpan compound);

// A compound of an empty receiver report from `sender_ssrc` and a PLI for `media_ssrc`.
Bytes write_pli_compound(std::uint32_t sender_ssrc, std::uint32_t media_ssrc);

// The same with a FIR entry for `media_ssrc` carrying `sequence` (the caller increases it for
// every new request).
Bytes write_fir_compound(std::uint32_t sender_ssrc, std::uint32_t media_ssrc,
                         std::uint8_t sequence);

}  // namespace qv
