// What a QUIC connection reports to the code that drives it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/bytes.h"

namespace qv {

// QUIC's 62-bit stream identifiers. Bit 0 tells who opened the stream (0: the dialing side),
// bit 1 whether it is unidirectional.
using StreamId = std::int64_t;

inline bool is_unidirectional(StreamId id) { return (id & 0x2) != 0; }

// Why a connection ended.
struct QuicCloseReason {
  bool by_peer = false;      // the other side sent the close; otherwise this side ended it
  bool application = false;  // an application close: code and reason are the application's
  bool idle = false;         // nothing was heard for the idle timeout; no close was sent
  std::uint64_t code = 0;    // the application code, or else QUIC's transport error code
  std::string reason;        // the closer's reason text (QUIC cuts a received one at 1024 bytes)

  // One sentence for a failure report, e.g. "Closed by the other device: bye".
  std::string message() const;
};

struct QuicEvent {
  enum class Kind {
    kConnected,       // the handshake is confirmed; peer_key() is known; streams may be used
    kStreamOpened,    // the peer opened `stream`
    kStreamReadable,  // `stream` has bytes or its end to read (raised again only after a read)
    kStreamReset,     // the peer abandoned `stream` (application code in `code`)
    kStreamAcked,     // all data written on `stream`, its end included, was acknowledged
    kStreamCredit,    // the peer allows more unidirectional streams
    kDatagram,        // `datagram` arrived
    kClosed,          // the connection ended (close_reason() says why); always the last event
  };

  Kind kind = Kind::kConnected;
  StreamId stream = -1;
  std::uint64_t code = 0;
  Bytes datagram;
};

}  // namespace qv
