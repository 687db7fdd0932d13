// Which of this device's addresses it tells others to dial.
//
// A device advertises its own interface addresses in its contact cards and invitations, each
// with the port of the socket it listens on for that address family. Addresses no other device
// could dial us on are left out: unspecified, loopback, multicast, IPv4 0.x.x.x and IPv6
// link-local (which would need a zone that means nothing on another device). Private ranges
// stay, since members on one network reach each other there.
//
// Thread-safety: pure functions, except that interface_addresses asks the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/socket_address.h"

namespace qv {

// The most addresses a device advertises.
inline constexpr std::size_t kMaxLocalAddresses = 10;

// Whether another device could dial this interface address.
bool advertisable_address(const SocketAddress& address);

// Pairs each advertisable address of `interfaces` with the port of the first socket of its
// family in `bound` (an address whose family has no socket is dropped), sorts the pairs,
// drops duplicates and keeps at most kMaxLocalAddresses. When nothing is left: 127.0.0.1 with
// `fallback_port`, so a device alone on a host can still be reached from that host.
std::vector<SocketAddress> select_local_addresses(const std::vector<SocketAddress>& interfaces,
                                                  const std::vector<SocketAddress>& bound,
                                                  std::uint16_t fallback_port);

// The host's interface addresses, with port 0; empty when they cannot be listed.
std::vector<SocketAddress> interface_addresses();

}  // namespace qv
