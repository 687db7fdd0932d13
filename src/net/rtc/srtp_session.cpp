#include "net/rtc/srtp_session.h"

#include <srtp2/srtp.h>

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/secret_buffer.h"
#include "net/rtc/big_endian.h"

namespace qv {
namespace {

constexpr std::size_t kKeyBytes = 16;
constexpr std::size_t kSaltBytesCm = 14;
constexpr std::size_t kSaltBytesGcm = 12;
// Room for packets arriving out of order on a busy path (libsrtp2's default is 128).
constexpr unsigned long kReplayWindow = 1024;

// libsrtp2 asks for room for the longest trailer it knows (with a master key identifier, which
// we never use); the packet itself grows by at most kMaxSrtpOverhead.
static_assert(SRTP_MAX_TAG_LEN + 4 <= kMaxSrtpOverhead);

std::size_t salt_bytes(SrtpProfile profile) {
  return profile == SrtpProfile::AeadAes128Gcm ? kSaltBytesGcm : kSaltBytesCm;
}

bool library_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = srtp_init() == srtp_err_status_ok; });
  return ready;
}

void set_crypto(SrtpProfile profile, srtp_policy_t& policy) {
  if (profile == SrtpProfile::AeadAes128Gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  }
}

// One direction's context over key || salt.
srtp_t make_context(SrtpProfile profile, srtp_ssrc_type_t direction, SecretBuffer& key_and_salt) {
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  set_crypto(profile, policy);
  policy.ssrc.type = direction;
  policy.key = key_and_salt.data();
  policy.window_size = kReplayWindow;
  policy.allow_repeat_tx = 0;
  srtp_t context = nullptr;
  if (srtp_create(&context, &policy) != srtp_err_status_ok) return nullptr;
  return context;
}

template <class Call>
Status run_in_place(Bytes& packet, std::size_t room, Call call, std::string_view error) {
  const std::size_t size = packet.size();
  if (size > INT_MAX - room) return fail(std::string(error));
  packet.resize(size + room);
  int length = static_cast<int>(size);
  if (call(packet.data(), &length) != srtp_err_status_ok || length < 0) {
    packet.resize(size);
    return fail(std::string(error));
  }
  packet.resize(static_cast<std::size_t>(length));
  return ok();
}

}  // namespace

struct SrtpSession::Contexts {
  srtp_t outbound = nullptr;
  srtp_t inbound = nullptr;
  // The incoming SSRCs libsrtp2 keeps a stream for.
  std::vector<std::uint32_t> inbound_ssrcs;

  // After `packet` authenticated: whether its SSRC (at `offset`) may keep the stream libsrtp2
  // made or found for it. A stream beyond the limit is removed at once.
  bool admit_inbound(const Bytes& packet, std::size_t offset) {
    if (packet.size() < offset + 4) return true;  // libsrtp2 read no SSRC from it either
    const std::uint32_t ssrc = read_be32(packet, offset);
    if (std::find(inbound_ssrcs.begin(), inbound_ssrcs.end(), ssrc) != inbound_ssrcs.end()) {
      return true;
    }
    if (inbound_ssrcs.size() < kMaxInboundStreams) {
      inbound_ssrcs.push_back(ssrc);
      return true;
    }
    (void)srtp_remove_stream(inbound, htonl(ssrc));
    return false;
  }
  ~Contexts() {
    if (outbound) srtp_dealloc(outbound);
    if (inbound) srtp_dealloc(inbound);
  }
};

std::optional<SrtpProfile> srtp_profile_from_id(std::uint16_t id) {
  switch (id) {
    case 0x0001:
      return SrtpProfile::Aes128CmSha1_80;
    case 0x0007:
      return SrtpProfile::AeadAes128Gcm;
    default:
      return std::nullopt;
  }
}

std::size_t srtp_keying_material_bytes(SrtpProfile profile) {
  return 2 * (kKeyBytes + salt_bytes(profile));
}

Result<std::unique_ptr<SrtpSession>> SrtpSession::create(SrtpProfile profile, SrtpKeySide side,
                                                         ByteSpan material) {
  if (material.size() != srtp_keying_material_bytes(profile)) {
    return fail(std::string(kSrtpKeyingMaterialSize));
  }
  if (!library_ready()) return fail(std::string(kSrtpSetupFailed));
  const std::size_t salt = salt_bytes(profile);
  // Reserved to the full size first, so the key never sits in a buffer that is outgrown.
  auto half = [&](bool client) {
    SecretBuffer key_and_salt;
    key_and_salt.reserve(kKeyBytes + salt);
    key_and_salt.append(material.subspan(client ? 0 : kKeyBytes, kKeyBytes));
    key_and_salt.append(material.subspan(2 * kKeyBytes + (client ? 0 : salt), salt));
    return key_and_salt;
  };
  const bool we_are_client = side == SrtpKeySide::DtlsClient;
  // libsrtp2 keeps its own expanded keys: these copies are wiped when they go, at the end.
  SecretBuffer ours = half(we_are_client);
  SecretBuffer theirs = half(!we_are_client);
  auto contexts = std::make_unique<Contexts>();
  contexts->outbound = make_context(profile, ssrc_any_outbound, ours);
  contexts->inbound = make_context(profile, ssrc_any_inbound, theirs);
  if (!contexts->outbound || !contexts->inbound) return fail(std::string(kSrtpSetupFailed));
  return std::unique_ptr<SrtpSession>(new SrtpSession(std::move(contexts)));
}

SrtpSession::SrtpSession(std::unique_ptr<Contexts> contexts) : contexts_(std::move(contexts)) {}
SrtpSession::~SrtpSession() = default;

Status SrtpSession::protect_rtp(Bytes& packet) {
  return run_in_place(
      packet, SRTP_MAX_TRAILER_LEN,
      [&](void* data, int* length) { return srtp_protect(contexts_->outbound, data, length); },
      kSrtpProtectFailed);
}

Status SrtpSession::protect_rtcp(Bytes& packet) {
  return run_in_place(
      packet, SRTP_MAX_TRAILER_LEN + 4,
      [&](void* data, int* length) { return srtp_protect_rtcp(contexts_->outbound, data, length); },
      kSrtpProtectFailed);
}

// Where the SSRC libsrtp2 files a packet under sits: the RTP header's, the first report's sender.
constexpr std::size_t kRtpSsrcOffset = 8;
constexpr std::size_t kRtcpSsrcOffset = 4;

Status SrtpSession::unprotect_rtp(Bytes& packet) {
  QV_CHECK(run_in_place(
      packet, 0,
      [&](void* data, int* length) { return srtp_unprotect(contexts_->inbound, data, length); },
      kSrtpUnprotectFailed));
  if (!contexts_->admit_inbound(packet, kRtpSsrcOffset)) {
    return fail(std::string(kSrtpTooManyStreams));
  }
  return ok();
}

Status SrtpSession::unprotect_rtcp(Bytes& packet) {
  QV_CHECK(run_in_place(
      packet, 0,
      [&](void* data, int* length) {
        return srtp_unprotect_rtcp(contexts_->inbound, data, length);
      },
      kSrtpUnprotectFailed));
  if (!contexts_->admit_inbound(packet, kRtcpSsrcOffset)) {
    return fail(std::string(kSrtpTooManyStreams));
  }
  return ok();
}

std::size_t SrtpSession::inbound_streams() const { return contexts_->inbound_ssrcs.size(); }

}  // namespace qv
