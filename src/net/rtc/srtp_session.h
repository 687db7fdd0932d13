// SRTP and SRTCP for one browser session, over libsrtp2, keyed from the DTLS handshake.
//
// The handshake's use_srtp extension picks the protection profile, and the DTLS exporter
// (label "EXTRACTOR-dtls_srtp", no context) gives srtp_keying_material_bytes(profile) bytes laid
// out as client key, server key, client salt, server salt. Each side protects with its own
// half and unprotects with the other's: which half is ours follows from our DTLS role.
//
// Unprotecting authenticates the packet and checks it against a replay window before anything
// else reads it; a packet that fails is refused with an error and leaves the session as it was
// (the caller drops the packet and goes on). Streams of new SSRCs are made only for packets that
// authenticate, and only for the first kMaxInboundStreams SSRCs seen in RTP and SRTCP together:
// libsrtp2 keeps every stream it makes for the session's life and looks them up one by one, so a
// packet of any further SSRC has its stream removed again and is refused (kSrtpTooManyStreams).
//
// Thread-safety: one session belongs to one thread at a time. Creating sessions on several
// threads at once is safe (the library's one-time start is guarded). libsrtp2 refuses a second
// srtp_init in a process, so nothing else may call it: the first create does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// The profiles we negotiate, by their use_srtp numbers (RFC 5764, RFC 7714).
enum class SrtpProfile : std::uint16_t {
  Aes128CmSha1_80 = 0x0001,
  AeadAes128Gcm = 0x0007,
};

// Whose half of the keying material we send with: the DTLS client's or the server's (our
// role in the handshake).
enum class SrtpKeySide { DtlsClient, DtlsServer };

// The exporter label the keying material is drawn with.
inline constexpr std::string_view kSrtpExporterLabel = "EXTRACTOR-dtls_srtp";
// The most a protected packet grows by (authentication tag, and SRTCP's index word).
inline constexpr std::size_t kMaxSrtpOverhead = 20;

// The browser's audio and video sources, the source a receive-only browser signs its reports
// with, and room for tracks it replaces.
inline constexpr std::size_t kMaxInboundStreams = 6;

inline constexpr std::string_view kSrtpTooManyStreams = "Too many incoming media streams";
inline constexpr std::string_view kSrtpKeyingMaterialSize = "Wrong SRTP keying material size";
inline constexpr std::string_view kSrtpSetupFailed = "Could not set up SRTP";
inline constexpr std::string_view kSrtpProtectFailed = "Could not protect media packet";
inline constexpr std::string_view kSrtpUnprotectFailed = "Media packet failed authentication";

// The profile for a use_srtp number; nothing for a profile we do not offer.
std::optional<SrtpProfile> srtp_profile_from_id(std::uint16_t id);

// How many exporter bytes a profile needs: 2 × (key + salt).
std::size_t srtp_keying_material_bytes(SrtpProfile profile);

class SrtpSession {
 public:
  static Result<std::unique_ptr<SrtpSession>> create(SrtpProfile profile, SrtpKeySide side,
                                                     ByteSpan keying_material);
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // Each turns the packet in place into its protected (or plain) form, growing or shrinking it.
  Status protect_rtp(Bytes& packet);
  Status protect_rtcp(Bytes& packet);
  Status unprotect_rtp(Bytes& packet);
  Status unprotect_rtcp(Bytes& packet);

  // How many incoming SSRCs have a stream (at most kMaxInboundStreams).
  std::size_t inbound_streams() const;

 private:
  struct Contexts;
  explicit SrtpSession(std::unique_ptr<Contexts> contexts);
  std::unique_ptr<Contexts> contexts_;
};

}  // namespace qv
