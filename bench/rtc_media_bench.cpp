// A browser member's outgoing voice: what one packet costs on our side.
//
// CPU time per 20 ms voice packet, for each protection profile: our path (the voice media
// clock, the Opus RTP packet and SRTP protection through SrtpSession) against a bare libsrtp2
// srtp_protect of the same packet, already built, with the same keys, in the same run. The
// ratio is what our packetizing and wrapping add to the encryption the packet needs anyway.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "baseline_reporter.h"
#include "net/rtc/media_clock.h"
#include "net/rtc/rtp_opus.h"
#include "net/rtc/rtp_packet.h"
#include "net/rtc/srtp_session.h"

namespace qv {
namespace {

constexpr std::size_t kOpusBytes = 60;  // a 20 ms frame at 24 kbit/s

Bytes keying_material(SrtpProfile profile) {
  Bytes m(srtp_keying_material_bytes(profile));
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return m;
}

const Bytes& opus_frame() {
  static const Bytes frame(kOpusBytes, 0x5C);
  return frame;
}

void BM_OurVoicePacket(benchmark::State& state) {
  const auto profile = static_cast<SrtpProfile>(state.range(0));
  auto session =
      std::move(*SrtpSession::create(profile, SrtpKeySide::DtlsClient, keying_material(profile)));
  RtpSender sender(0x1234'5678, 111, 1);
  VoiceMediaClock clock;
  std::int64_t now_ms = 0;
  for (auto _ : state) {
    Bytes packet = packetize_opus(opus_frame(), clock.next(now_ms += 20), sender);
    if (!session->protect_rtp(packet)) state.SkipWithError("protect failed");
    benchmark::DoNotOptimize(packet.data());
  }
}
BENCHMARK(BM_OurVoicePacket)->Arg(0x0001)->Arg(0x0007);

// The same packet protected by libsrtp2 alone: one outbound context over the same key half.
void BM_BareSrtpProtect(benchmark::State& state) {
  const auto profile = static_cast<SrtpProfile>(state.range(0));
  const Bytes material = keying_material(profile);
  // The library may be started only once a process: our session starts it.
  if (!SrtpSession::create(profile, SrtpKeySide::DtlsClient, material)) {
    return state.SkipWithError("libsrtp2 did not start");
  }
  const std::size_t salt = profile == SrtpProfile::AeadAes128Gcm ? 12 : 14;
  Bytes key(material.begin(), material.begin() + 16);
  key.insert(key.end(), material.begin() + 32, material.begin() + 32 + static_cast<long>(salt));
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  if (profile == SrtpProfile::AeadAes128Gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  }
  policy.ssrc.type = ssrc_any_outbound;
  policy.key = key.data();
  policy.window_size = 1024;
  srtp_t context = nullptr;
  if (srtp_create(&context, &policy) != srtp_err_status_ok) {
    return state.SkipWithError("srtp_create failed");
  }
  RtpSender sender(0x1234'5678, 111, 1);
  Bytes plain;
  append_rtp_packet(sender.next_header(0, false), opus_frame(), plain);
  std::uint8_t buffer[kRtpHeaderBytes + kOpusBytes + SRTP_MAX_TRAILER_LEN];
  std::uint16_t sequence = 1;
  for (auto _ : state) {
    std::memcpy(buffer, plain.data(), plain.size());
    buffer[2] = static_cast<std::uint8_t>(sequence >> 8);  // a new packet each time
    buffer[3] = static_cast<std::uint8_t>(sequence++);
    int length = static_cast<int>(plain.size());
    if (srtp_protect(context, buffer, &length) != srtp_err_status_ok) {
      state.SkipWithError("srtp_protect failed");
      break;
    }
    benchmark::DoNotOptimize(buffer);
  }
  srtp_dealloc(context);
}
BENCHMARK(BM_BareSrtpProtect)->Arg(0x0001)->Arg(0x0007);

class MediaReporter final : public bench::CpuTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time per outgoing voice packet, as a ratio to a bare srtp_protect:\n");
    ratio("AES-128-CM, SHA-1 80", "BM_OurVoicePacket/1", "BM_BareSrtpProtect/1");
    ratio("AEAD AES-128-GCM", "BM_OurVoicePacket/7", "BM_BareSrtpProtect/7");
  }

 private:
  void ratio(const char* what, const std::string& ours, const std::string& bare) {
    const auto times = cpu_pair(ours, bare);
    if (!times) return;
    const auto [a, b] = *times;
    std::printf("  %-22s %6.2f  (%.0f ns a packet, the bare call %.0f ns)\n", what, a / b, a, b);
  }
};

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qv::MediaReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
