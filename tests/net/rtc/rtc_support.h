// A browser's side of the WebRTC stack, played in the test process by the same layers the
// answerer uses: an offer it can sign with a certificate of its own, and a stack that serves
// DTLS and opens data channels over datagrams the test carries by hand.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "net/rtc/rtc_stack.h"
#include "net/rtc/stun.h"

namespace qv {

inline constexpr std::string_view kBrowserUfrag = "brow";
inline constexpr std::string_view kBrowserPassword = "browserpasswordbrowserpw";

// Where the browser and the answerer sit, and the paths between them as each side sees them.
inline const SocketAddress kBrowserAddress = SocketAddress::v4({127, 0, 0, 1}, 50000);
inline const SocketAddress kAnswererAddress = SocketAddress::v4({127, 0, 0, 1}, 40000);
inline const IcePath kFromBrowser{kBrowserAddress, kAnswererAddress};  // as the answerer sees it
inline const IcePath kFromAnswerer{kAnswererAddress, kBrowserAddress};

inline std::string browser_offer(const ByteArray<32>& fingerprint, bool with_audio = false) {
  std::string out =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n";
  if (with_audio) {
    out += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\n";
  }
  out += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n";
  out += "a=ice-ufrag:" + std::string(kBrowserUfrag) + "\r\n";
  out += "a=ice-pwd:" + std::string(kBrowserPassword) + "\r\n";
  out += "a=fingerprint:sha-256 " + format_fingerprint(fingerprint) + "\r\n";
  out += "a=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n";
  return out;
}

// The browser's view of our answer, enough for its stack.
inline SdpOffer answer_as_seen_by_browser(const RtcStack& answerer) {
  SdpOffer view;
  view.ice_ufrag = answerer.ice().local_ufrag();
  view.ice_password = answerer.ice().local_password();
  view.fingerprint = answerer.fingerprint();
  SdpMedia data;
  data.kind = "application";
  data.proto = "UDP/DTLS/SCTP";
  data.formats = {"webrtc-datachannel"};
  data.mid = "0";
  data.sctp_port = kDefaultSctpPort;
  view.media.push_back(data);
  return view;
}

}  // namespace qv
