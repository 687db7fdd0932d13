// Opus over RTP (RFC 7587): one Opus packet is one RTP payload, on the 48 kHz clock whatever
// the encoder's own rate, and nothing else goes with it.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/rtc/rtp_packet.h"
#include "platform/bytes.h"

namespace qv {

// The largest Opus payload the node takes from a browser; larger ones are ignored.
inline constexpr std::size_t kMaxBrowserVoiceBytes = 1'100;

// The RTP packet for one Opus packet at `media_ms` (the voice media clock's time).
Bytes packetize_opus(ByteSpan opus, std::int64_t media_ms, RtpSender& sender);

// The Opus packet a received RTP packet carries, when it is 1..kMaxBrowserVoiceBytes bytes.
std::optional<ByteSpan> depacketize_opus(const RtpPacketView& packet);

}  // namespace qv
