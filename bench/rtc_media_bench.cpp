// A browser member's outgoing voice: what one packet costs on our side.
//
// CPU time per 20 ms voice packet, for each protection profile: our path (the voice media
// clock, the Opus RTP packet and SRTP protection through SrtpSession) against a bare libsrtp2
// srtp_protect of the same packet, already built, with the same keys, in the same run. The
// ratio is what our packetizing and wrapping add to the encryption the packet needs anyway.
//
// BM_SessionVoicePacket runs the whole path a browser session gives one of the node's voice
// packets: a session keyed by a real DTLS handshake with a browser of our own (in process),
// the node's encoded VoicePacket on the link's voice queue, write_media taking, decoding,
// timing, packetizing and protecting it, and the datagram handed out for the socket. The
// handshake settles on AEAD AES-128-GCM (our first choice), so it is set beside that baseline.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <chrono>
#include <thread>

#include "baseline_reporter.h"
#include "model/media_packets.h"
#include "net/net_event.h"
#include "net/peer_link.h"
#include "net/rtc/rtc_session.h"
#include "net/rtc/rtc_stack.h"
#include "net/rtc/stun.h"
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

// An answerer and our own browser joined by hand-carried datagrams, up to the open channel.
struct KeyedSession {
  std::unique_ptr<RtcStack> answerer, browser;
  std::unique_ptr<ChannelLinkEnd> end;
  std::unique_ptr<PeerLink> link;
  NetEventReceiver node;
  BrowserSessionState state;

  bool open() {
    auto certificate = DtlsCertificate::generate();
    if (!certificate) return false;
    const std::string offer_text =
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-ufrag:brow\r\n"
        "a=ice-pwd:browserpasswordbrowserpw\r\na=fingerprint:sha-256 " +
        format_fingerprint((*certificate)->fingerprint()) +
        "\r\na=setup:actpass\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
        "a=mid:a\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:d\r\n"
        "a=sctp-port:5000\r\n";
    auto offer = parse_sdp_offer(offer_text);
    if (!offer) return false;
    auto made = RtcStack::create(*offer, "ansr", "answererpasswordanswerer", system_random());
    if (!made) return false;
    answerer = std::move(*made);
    SdpOffer view = *offer;
    view.ice_ufrag = answerer->ice().local_ufrag();
    view.ice_password = answerer->ice().local_password();
    view.fingerprint = answerer->fingerprint();
    made = RtcStack::create(view, "brow", "browserpasswordbrowserpw", system_random(),
                            DtlsRole::Server, *certificate);
    if (!made) return false;
    browser = std::move(*made);
    const SocketAddress ours = SocketAddress::v4({127, 0, 0, 1}, 40000);
    const SocketAddress theirs = SocketAddress::v4({127, 0, 0, 1}, 50000);
    browser->set_path({ours, theirs});
    auto [sender, receiver] = make_net_event_queue();
    node = std::move(receiver);
    end = PeerLink::new_channel_backed(1, PublicKey{}, 1, std::nullopt, sender);
    state.started = std::chrono::steady_clock::now();
    state.has_audio = true;
    const auto now = [] { return std::chrono::steady_clock::now(); };
    if (!answerer->on_datagram(make_binding_request({9}, "ansr:brow", "answererpasswordanswerer", true),
                               {theirs, ours}, now())) {
      return false;
    }
    bool opened = false;
    for (auto deadline = now() + std::chrono::seconds(10); now() < deadline && !link;) {
      (void)answerer->on_timer(now());
      (void)browser->on_timer(now());
      for (RtcOutput& out : answerer->take_outputs()) (void)browser->on_datagram(out.datagram, {ours, theirs}, now());
      for (RtcOutput& out : browser->take_outputs()) (void)answerer->on_datagram(out.datagram, {theirs, ours}, now());
      for (RtcEvent& event : answerer->take_events()) {
        if (!dispatch_data_channel(state, *end, *answerer, event, now())) return false;
      }
      (void)browser->take_events();
      if (!opened && browser->channel_ready()) {
        DataChannelOpen channel;
        channel.label = std::string(kDataChannelLabel);
        opened = browser->open_channel(1, channel).has_value();
      }
      if (auto event = node.try_pop()) {
        if (auto* up = std::get_if<NetEvent::LinkUp>(&event->value)) link = std::move(up->link);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return link != nullptr && answerer->media_ready();
  }
};

void BM_SessionVoicePacket(benchmark::State& state) {
  KeyedSession session;
  if (!session.open()) return state.SkipWithError("the session did not open");
  const Bytes voice = encode_voice_frame({1, 1, opus_frame()});
  for (auto _ : state) {
    session.link->send_media(voice);
    auto wrote = write_media(session.state, *session.answerer, *session.end);
    if (!wrote || !*wrote) {
      state.SkipWithError("the session wrote nothing");
      break;
    }
    auto outputs = session.answerer->take_outputs();
    benchmark::DoNotOptimize(outputs.data());
  }
}
BENCHMARK(BM_SessionVoicePacket);

class MediaReporter final : public bench::CpuTimeReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU time per outgoing voice packet, as a ratio to a bare srtp_protect:\n");
    ratio("AES-128-CM, SHA-1 80", "BM_OurVoicePacket/1", "BM_BareSrtpProtect/1");
    ratio("AEAD AES-128-GCM", "BM_OurVoicePacket/7", "BM_BareSrtpProtect/7");
    std::printf("The session's whole path for one of the node's voice packets (GCM):\n");
    ratio("write_media, voice", "BM_SessionVoicePacket", "BM_BareSrtpProtect/7");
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
