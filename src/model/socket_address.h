// SocketAddress: an IPv4 or IPv6 address with a port, as contact cards, invitations and the
// public_address setting carry it.
//
// A small value of our own rather than the system's sockaddr: the model has no sockets, and
// records need neither flow information nor scope (an IPv6 address read back has both zero,
// which is why they are not here at all). The net layer converts at its edge.
//
// Record layout: variant (varint, 0 IPv4, 1 IPv6), the 4 or 16 address bytes in network order,
// the port (varint u16). An address list is a count followed by that many addresses.
//
// Ordering is the natural one the transport sorts by: every IPv4 address before every IPv6
// one, then by address bytes, then by port.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "encoding/codec.h"
#include "platform/result.h"

namespace qv {

using Ipv4Address = ByteArray<4>;
using Ipv6Address = ByteArray<16>;

struct SocketAddress {
  std::variant<Ipv4Address, Ipv6Address> ip;
  std::uint16_t port = 0;

  static SocketAddress v4(const Ipv4Address& address, std::uint16_t port) {
    return {address, port};
  }
  static SocketAddress v6(const Ipv6Address& address, std::uint16_t port) {
    return {address, port};
  }

  bool is_v4() const { return std::holds_alternative<Ipv4Address>(ip); }
  // The 4 or 16 address bytes in network order.
  ByteSpan address_bytes() const;

  friend auto operator<=>(const SocketAddress&, const SocketAddress&) = default;
};

// "1.2.3.4:5" or "[2001:db8::1]:5", the IPv6 part in its canonical short form (lower case,
// the longest run of zero groups shortened to "::") and an IPv4-mapped address with its
// dotted tail, "[::ffff:1.2.3.4]:5".
std::string format_socket_address(const SocketAddress& address);

// The reverse of format_socket_address: a dotted IPv4 address (decimal, no leading zeros) or
// a bracketed IPv6 address, then a colon and a decimal port up to 65535. The long IPv6 form is
// accepted too. Zone suffixes ("%eth0") are refused: they mean nothing on another device.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// Whether a peer may be told to dial this address: not port 0, not an unspecified, broadcast
// or multicast address. Loopback and private addresses are usable (tests and local networks).
bool address_usable(const SocketAddress& address);

// The most addresses a card or an invitation may advertise.
inline constexpr std::size_t kMaxDialAddresses = 12;

// "No usable address" when there are more than kMaxDialAddresses addresses or any of them is
// not usable; an empty list passes (a peer may be reachable otherwise).
Status check_dial_addresses(std::span<const SocketAddress> addresses);

void write_socket_addr(RecordWriter& w, const SocketAddress& address);
DecodeResult<SocketAddress> read_socket_addr(RecordReader& r);
void write_addresses(RecordWriter& w, const std::vector<SocketAddress>& addresses);
DecodeResult<std::vector<SocketAddress>> read_addresses(RecordReader& r);

template <>
struct RecordCodec<SocketAddress> {
  static void write(RecordWriter& w, const SocketAddress& v) { write_socket_addr(w, v); }
  static DecodeResult<SocketAddress> read(RecordReader& r) { return read_socket_addr(r); }
};

// The stored form of an address that may be unset (0, or 1 and the address).
template <>
struct RecordCodec<std::optional<SocketAddress>> {
  static void write(RecordWriter& w, const std::optional<SocketAddress>& v) {
    w.write_option(v, write_socket_addr);
  }
  static DecodeResult<std::optional<SocketAddress>> read(RecordReader& r) {
    return r.read_option(read_socket_addr);
  }
};

}  // namespace qv
