/*
 * Turns a raw socket address into a UdpAddress, taking only IPv4 and IPv6 at exactly the size
 * their family calls for, so the copy always fits the storage.
 */
#include "net/native/udp_address.h"

#include <netinet/in.h>

#include <cstring>

namespace qv {

Result<UdpAddress> UdpAddress::from_sockaddr(const sockaddr* address, socklen_t size) {
  if (address == nullptr) return fail("Not a UDP address");
  socklen_t expected = 0;
  if (address->sa_family == AF_INET) {
    expected = sizeof(sockaddr_in);
  } else if (address->sa_family == AF_INET6) {
    expected = sizeof(sockaddr_in6);
  } else {
    return fail("Not a UDP address");
  }
  if (size != expected) return fail("Not a UDP address");
  UdpAddress result;
  std::memcpy(&result.storage_, address, size);
  result.size_ = size;
  return result;
}

}  // namespace qv
