// Feeds arbitrary datagrams to the RTCP compound reader and to an SRTP session's SRTCP
// unprotect step: each must refuse or read without crashing, and no request may be found in
// less room than a PLI takes; unprotecting must refuse anything not made with the peer's keys.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "net/rtc/rtcp_feedback.h"
#include "net/rtc/srtp_session.h"

namespace {

qv::SrtpSession& session() {
  static const std::unique_ptr<qv::SrtpSession> s = [] {
    qv::Bytes material(qv::srtp_keying_material_bytes(qv::SrtpProfile::Aes128CmSha1_80), 0xA5);
    return std::move(*qv::SrtpSession::create(qv::SrtpProfile::Aes128CmSha1_80,
                                              qv::SrtpKeySide::DtlsServer, material));
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qv::ByteSpan input(data, size);
  if (auto requests = qv::read_rtcp_compound(input)) {
    if (requests->media_ssrcs.size() * 8 > size) std::abort();
  }
  qv::Bytes packet(input.begin(), input.end());
  if (session().unprotect_rtcp(packet)) std::abort();
  return 0;
}
