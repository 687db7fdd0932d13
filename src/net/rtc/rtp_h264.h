// H.264 over RTP, packetization mode 1 (RFC 6184): single NAL unit packets, STAP-A and FU-A.
//
// Frames travel inside the program as Annex B access units (NAL units each behind a 00 00 01 or
// 00 00 00 01 start code), which is what the encoder writes and the decoder reads. The
// packetizer cuts one access unit into packets of at most kRtpPacketBudget bytes: NAL units
// small enough are grouped into STAP-A packets (or sent alone when nothing else fits beside
// them), larger ones are cut into FU-A fragments; the last packet carries the marker. The
// depacketizer puts the access unit back together in Annex B form, through RtpFrameAssembler's
// rules; a frame holding an IDR slice is a key frame.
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

inline constexpr std::uint32_t kVideoClockRate = 90'000;

// The NAL units of an Annex B stream, without start codes or trailing zero bytes; a stream with
// no start code at all is one NAL unit.
std::vector<ByteSpan> split_annex_b(ByteSpan access_unit);

// Appends the packets of one access unit to `packets` (nothing for an empty one).
void packetize_h264(ByteSpan access_unit, std::uint32_t timestamp, RtpSender& sender,
                    std::vector<Bytes>& packets, std::size_t budget = kRtpPacketBudget);

class H264Depacketizer {
 public:
  // Takes one received packet of the H.264 stream; returns an access unit when it completed one.
  std::optional<MediaFrame> push(const RtpPacketView& packet);

 private:
  bool append_payload(ByteSpan payload, bool& key_frame);
  bool append_nal(ByteSpan nal, bool& key_frame);

  RtpFrameAssembler assembler_;
  bool in_fragment_ = false;  // an FU-A started and has not ended
};

}  // namespace qv
