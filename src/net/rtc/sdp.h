// The browser's session description (its offer) and ours (the answer).
//
// We read only what an answerer needs: the ICE credentials, the DTLS certificate's SHA-256
// fingerprint and role, and each media section's kind, transport, formats and id, with the
// data section's SCTP port and an audio or video section's codecs (a=rtpmap, a=fmtp) and
// direction. The answer accepts the data section and the audio and video sections the caller
// gives lines for (see SdpAnswerParams); every other section is declined (port 0), so a
// browser whose media we cannot take still gets its data channel.
// We are ICE-lite, DTLS client (a=setup:active), and offer host candidates only.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/socket_address.h"
#include "net/rtc/media_sdp.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::uint16_t kDefaultSctpPort = 5000;

struct SdpMedia {
  std::string kind;   // "audio", "video", "application", ...
  std::uint16_t port = 0;
  std::string proto;  // "UDP/DTLS/SCTP", "UDP/TLS/RTP/SAVPF", ...
  std::vector<std::string> formats;
  std::string mid;
  std::optional<std::uint16_t> sctp_port;
  // For the formats on the m= line, in its order: each one's rtpmap and fmtp (formats without
  // an rtpmap are left out).
  std::vector<OfferedCodec> codecs;
  MediaDirection direction = MediaDirection::SendRecv;
  bool is_data_channel() const;
  // The section as the media layers read it.
  OfferedMedia offered() const;
};

struct SdpOffer {
  std::string ice_ufrag;
  std::string ice_password;
  ByteArray<32> fingerprint{};  // SHA-256 of the browser's DTLS certificate
  std::vector<SdpMedia> media;
  // The data section (an index into media).
  std::size_t data_index = 0;
};

// Refuses an offer without ICE credentials, without a SHA-256 fingerprint, whose DTLS role
// leaves us no client role, or without a data section.
Result<SdpOffer> parse_sdp_offer(std::string_view text);

// The first section of `kind` ("audio", "video") that the offer does not disable (port 0).
std::optional<std::size_t> first_media_section(const SdpOffer& offer, std::string_view kind);

// Whether the description is an answer (a=setup:active or passive and no actpass): what a
// browser sends when it answered instead of offering.
bool sdp_looks_like_answer(std::string_view text);

struct SdpAnswerParams {
  std::string ice_ufrag;
  std::string ice_password;
  ByteArray<32> fingerprint{};    // of our own certificate
  std::vector<SocketAddress> candidates;  // our sockets, with their ports
  std::uint64_t session_id = 0;
  // The a= lines (without "a=") of the first audio and the first video section we accept;
  // empty declines the section.
  std::vector<std::string> audio_lines;
  std::vector<std::string> video_lines;
};

std::string write_sdp_answer(const SdpOffer& offer, const SdpAnswerParams& params);

// "AB:CD:..." for a 32-byte digest.
std::string format_fingerprint(const ByteArray<32>& digest);

}  // namespace qv
