// Feeds arbitrary runs of RTP packets to the H.264, VP8 and Opus depacketizers.
//
// The input is a run of packets, each a 2-byte big-endian length and that many bytes. Every
// depacketizer must take or skip each packet without crashing, and no frame it hands out may be
// empty or larger than 1 MiB; an Opus payload is 1 to 1,100 bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "net/rtc/rtp_h264.h"
#include "net/rtc/rtp_opus.h"
#include "net/rtc/rtp_vp8.h"

namespace {

void check(const std::optional<qv::MediaFrame>& frame) {
  if (frame && (frame->data.empty() || frame->data.size() > qv::kMaxMediaFrameBytes)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::ByteSpan input(data, size);
  qv::H264Depacketizer h264;
  qv::Vp8Depacketizer vp8;
  while (input.size() >= 2) {
    const std::size_t length = (std::size_t{input[0]} << 8) | input[1];
    input = input.subspan(2);
    const qv::ByteSpan packet = input.first(std::min(length, input.size()));
    input = input.subspan(packet.size());
    auto view = qv::read_rtp_packet(packet);
    if (!view) continue;
    check(h264.push(*view));
    check(vp8.push(*view));
    if (auto opus = qv::depacketize_opus(*view)) {
      if (opus->empty() || opus->size() > qv::kMaxBrowserVoiceBytes) std::abort();
    }
  }
  return 0;
}
