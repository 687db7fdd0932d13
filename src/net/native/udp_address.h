// UdpAddress: the IPv4 or IPv6 socket address a QUIC packet comes from or goes to.
//
// The QUIC layer is driven by whoever owns the UDP socket, so it speaks in the operating
// system's own address form; this wraps one sockaddr so it can be copied and kept.
//
// Thread-safety: a value type, safe to share when not mutated.
#pragma once

#include <sys/socket.h>

#include "platform/result.h"

namespace qv {

class UdpAddress {
 public:
  UdpAddress() = default;  // no address: family AF_UNSPEC, size 0

  // Copies an AF_INET or AF_INET6 address; any other family, or a size that does not match
  // the family, is refused.
  static Result<UdpAddress> from_sockaddr(const sockaddr* address, socklen_t size);

  const sockaddr* sockaddr_ptr() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t size() const { return size_; }

 private:
  sockaddr_storage storage_{};
  socklen_t size_ = 0;
};

}  // namespace qv
