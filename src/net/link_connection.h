// LinkConnection: what a peer link needs of the native connection behind it.
//
// The link holds the connection only to end it, to ask whether it has ended, and to hand it a
// voice datagram; everything else (streams, the read loop) belongs to the task that serves the
// connection. Keeping the link to this much lets the node's side of a link be tested without a
// QUIC stack.
//
// Thread-safety: implementations must allow every member from any thread, since the node calls
// them from its own threads while the connection runs on the network runtime.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/bytes.h"

namespace qv {

class LinkConnection {
 public:
  virtual ~LinkConnection() = default;

  // Closes the connection with an application error code and reason. A connection that
  // already has a close reason keeps its first one.
  virtual void close(std::uint64_t code, std::string_view reason) = 0;

  // True once the connection has a close reason, from whichever side or cause.
  virtual bool is_closed() const = 0;

  // Sends one unreliable datagram. Failures are not reported: a lost voice packet is the
  // normal case for datagrams.
  virtual void send_datagram(Bytes datagram) = 0;
};

}  // namespace qv
