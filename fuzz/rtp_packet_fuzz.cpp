// Feeds arbitrary datagrams to the RTP reader and to an SRTP session's unprotect step.
//
// The reader must refuse or split each without reading past its end; a packet it splits must be
// rebuilt from its header and payload into a packet that reads back the same. Unprotecting must
// refuse anything not made with the peer's keys (the fuzzer cannot forge a tag) and leave the
// session working.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "net/rtc/rtp_packet.h"
#include "net/rtc/srtp_session.h"

namespace {

qv::SrtpSession& session() {
  static const std::unique_ptr<qv::SrtpSession> s = [] {
    qv::Bytes material(qv::srtp_keying_material_bytes(qv::SrtpProfile::AeadAes128Gcm), 0x5A);
    return std::move(*qv::SrtpSession::create(qv::SrtpProfile::AeadAes128Gcm,
                                              qv::SrtpKeySide::DtlsClient, material));
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qv::ByteSpan input(data, size);
  if (auto view = qv::read_rtp_packet(input)) {
    if (view->payload.data() < data || view->payload.data() + view->payload.size() > data + size) {
      std::abort();
    }
    qv::Bytes rebuilt;
    qv::append_rtp_packet(view->header, view->payload, rebuilt);
    auto again = qv::read_rtp_packet(rebuilt);
    if (!again || again->header.sequence != view->header.sequence ||
        again->header.timestamp != view->header.timestamp ||
        again->header.ssrc != view->header.ssrc || again->header.marker != view->header.marker ||
        again->header.payload_type != view->header.payload_type ||
        !std::equal(again->payload.begin(), again->payload.end(), view->payload.begin(),
                    view->payload.end())) {
      std::abort();
    }
  }
  qv::Bytes packet(input.begin(), input.end());
  if (session().unprotect_rtp(packet)) std::abort();
  return 0;
}
