/*
 * Turns the flags, code and text of a close reason into one sentence, where the first matching
 * test wins.
 */
#include "net/native/quic_event.h"

namespace qv {
namespace {

// QUIC transport error codes (RFC 9000 section 20.1); 0x100 to 0x1ff carry a TLS alert.
constexpr std::uint64_t kConnectionRefused = 0x2;
constexpr std::uint64_t kFirstCryptoError = 0x100;
constexpr std::uint64_t kLastCryptoError = 0x1ff;

}  // namespace

std::string QuicCloseReason::message() const {
  // Tested first, so an idle timeout reads the same whatever the other fields hold.
  if (idle) return "The other device stopped answering";
  if (by_peer) {
    if (application) {
      return reason.empty() ? "Closed by the other device"
                            : "Closed by the other device: " + reason;
    }
    // Application codes have already returned, so 0x100 here is a transport code; 0x200 falls
    // through to the numbered sentence.
    if (code >= kFirstCryptoError && code <= kLastCryptoError) {
      return "The other device refused the secure handshake";
    }
    if (code == kConnectionRefused) return "The other device refused the connection";
    return "The other device ended the connection (QUIC error " + std::to_string(code) + ")";
  }
  if (application) return reason.empty() ? "Connection closed" : "Connection closed: " + reason;
  // The code is left out here, even when the reason is empty.
  return reason.empty() ? "The connection failed" : reason;
}

}  // namespace qv
