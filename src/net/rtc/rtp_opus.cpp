/*
 * Wraps an Opus packet in RTP, stamped from the media clock with the marker clear, and returns a
 * received payload as a view into its packet.
 */
#include "net/rtc/rtp_opus.h"

#include "net/rtc/media_clock.h"

namespace qv {

Bytes packetize_opus(ByteSpan opus, std::int64_t media_ms, RtpSender& sender) {
  Bytes packet;
  append_rtp_packet(sender.next_header(voice_rtp_timestamp(media_ms), false), opus, packet);
  return packet;
}

std::optional<ByteSpan> depacketize_opus(const RtpPacketView& packet) {
  if (packet.payload.empty() || packet.payload.size() > kMaxBrowserVoiceBytes) return std::nullopt;
  return packet.payload;
}

}  // namespace qv
