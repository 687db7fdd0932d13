#include "net/rtc/srtp_session.h"

#include <srtp2/srtp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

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
srtp_t make_context(SrtpProfile profile, srtp_ssrc_type_t direction, Bytes& key_and_salt) {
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
  auto half = [&](bool client) {
    Bytes key_and_salt;
    const auto key = material.subspan(client ? 0 : kKeyBytes, kKeyBytes);
    const auto salt_part = material.subspan(2 * kKeyBytes + (client ? 0 : salt), salt);
    key_and_salt.insert(key_and_salt.end(), key.begin(), key.end());
    key_and_salt.insert(key_and_salt.end(), salt_part.begin(), salt_part.end());
    return key_and_salt;
  };
  const bool we_are_client = side == SrtpKeySide::DtlsClient;
  Bytes ours = half(we_are_client);
  Bytes theirs = half(!we_are_client);
  auto contexts = std::make_unique<Contexts>();
  contexts->outbound = make_context(profile, ssrc_any_outbound, ours);
  contexts->inbound = make_context(profile, ssrc_any_inbound, theirs);
  // libsrtp2 keeps its own expanded keys: the copies here go as soon as we are done.
  std::fill(ours.begin(), ours.end(), 0);
  std::fill(theirs.begin(), theirs.end(), 0);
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

Status SrtpSession::unprotect_rtp(Bytes& packet) {
  return run_in_place(
      packet, 0,
      [&](void* data, int* length) { return srtp_unprotect(contexts_->inbound, data, length); },
      kSrtpUnprotectFailed);
}

Status SrtpSession::unprotect_rtcp(Bytes& packet) {
  return run_in_place(
      packet, 0,
      [&](void* data, int* length) {
        return srtp_unprotect_rtcp(contexts_->inbound, data, length);
      },
      kSrtpUnprotectFailed);
}

}  // namespace qv
