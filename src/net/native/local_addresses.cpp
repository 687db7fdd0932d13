/*
 * Turns the host's network interfaces into the address list this device gives to others.
 * interface_addresses reads raw addresses with port 0; select_local_addresses drops those
 * advertisable_address rejects, pairs the rest with the port bound for their family, and sorts,
 * dedupes and caps the result. Nothing here keeps state between calls.
 */
#include "net/native/local_addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace qv {

bool advertisable_address(const SocketAddress& address) {
  const ByteSpan bytes = address.address_bytes();
  if (address.is_v4()) {
    const std::uint8_t first = bytes[0];
    return first != 0 && first != 127 && !(first >= 224 && first <= 239);
  }
  const bool unspecified = std::all_of(bytes.begin(), bytes.end() - 1,
                                       [](std::uint8_t b) { return b == 0; });
  // The first fifteen bytes are zero here, so the last one alone tells :: and ::1 from an address
  // such as ::2, which passes.
  if (unspecified && (bytes[15] == 0 || bytes[15] == 1)) return false;  // :: and ::1
  if (bytes[0] == 0xff) return false;                                   // ff00::/8
  // The mask keeps the top two bits of the second byte, so fe80 through febf match: 0xbf & 0xc0 is
  // 0x80, while 0xc0 & 0xc0 is not.
  if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) return false;      // fe80::/10
  return true;
}

std::vector<SocketAddress> select_local_addresses(const std::vector<SocketAddress>& interfaces,
                                                  const std::vector<SocketAddress>& bound,
                                                  std::uint16_t fallback_port) {
  const auto port_of_family = [&](bool v4) -> std::optional<std::uint16_t> {
    for (const SocketAddress& socket : bound) {
      if (socket.is_v4() == v4) return socket.port;
    }
    return std::nullopt;
  };
  const std::optional<std::uint16_t> v4_port = port_of_family(true);
  const std::optional<std::uint16_t> v6_port = port_of_family(false);

  std::vector<SocketAddress> out;
  for (const SocketAddress& address : interfaces) {
    if (!advertisable_address(address)) continue;
    const std::optional<std::uint16_t> port = address.is_v4() ? v4_port : v6_port;
    // No socket is bound for this family, so a peer could not reach us there.
    if (!port) continue;
    SocketAddress paired = address;
    paired.port = *port;
    out.push_back(paired);
  }
  std::sort(out.begin(), out.end());
  // unique removes only neighbouring equals, so it relies on the sort; the cap after it then
  // counts distinct addresses and keeps the lowest.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > kMaxLocalAddresses) out.resize(kMaxLocalAddresses);
  if (out.empty()) out.push_back(SocketAddress::v4(Ipv4Address{127, 0, 0, 1}, fallback_port));
  return out;
}

std::vector<SocketAddress> interface_addresses() {
  std::vector<SocketAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address.
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      sockaddr_in v4;
      std::memcpy(&v4, entry->ifa_addr, sizeof v4);
      Ipv4Address bytes;
      std::memcpy(bytes.data(), &v4.sin_addr, bytes.size());
      // Port 0 is a placeholder until select_local_addresses sets the real one.
      out.push_back(SocketAddress::v4(bytes, 0));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 v6;
      std::memcpy(&v6, entry->ifa_addr, sizeof v6);
      Ipv6Address bytes;
      std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
      out.push_back(SocketAddress::v6(bytes, 0));
    }
  }
  freeifaddrs(list);
  return out;
}

}  // namespace qv
