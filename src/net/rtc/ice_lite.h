// IceLiteAgent: the answering half of ICE for one browser session, lite mode.
//
// The browser is always the controlling agent and does every check; we answer its binding
// requests on whichever of our sockets they reach, learn its address from them, and send our
// own traffic on the pair it nominates (USE-CANDIDATE), or, until it nominates one, on the last
// pair it checked successfully. Its requests also serve as consent: when none has been valid
// for kConsentTimeout the pair is considered gone and the session ends.
//
// Thread-safety: a value owned by one session.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "model/socket_address.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::chrono::seconds kConsentTimeout{30};

// One candidate pair as we see it: the browser's address and our socket's.
struct IcePath {
  SocketAddress remote;
  SocketAddress local;
  friend bool operator==(const IcePath&, const IcePath&) = default;
};

class IceLiteAgent {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  IceLiteAgent(std::string local_ufrag, std::string local_password, std::string remote_ufrag);

  // Takes one STUN datagram that `path` carried. A valid binding request for us gives the
  // response to send back on the same path; anything else (not for us, badly signed, a
  // response) is refused with the reason and changes nothing.
  Result<Bytes> on_stun(ByteSpan datagram, const IcePath& path, Instant now);

  // Where our traffic goes: the nominated pair, else the last one checked.
  const std::optional<IcePath>& selected() const { return selected_; }
  bool nominated() const { return nominated_; }

  // True once a pair was selected and no valid request came for kConsentTimeout.
  bool consent_expired(Instant now) const;

  const std::string& local_ufrag() const { return local_ufrag_; }
  const std::string& local_password() const { return local_password_; }

 private:
  std::string local_ufrag_;
  std::string local_password_;
  std::string expected_username_;
  std::optional<IcePath> selected_;
  bool nominated_ = false;
  Instant last_consent_{};
};

}  // namespace qv
