#include "model/socket_address.h"

#include <array>
#include <cstddef>

namespace qv {
namespace {

constexpr std::uint32_t kVariantV4 = 0;
constexpr std::uint32_t kVariantV6 = 1;
constexpr std::uint32_t kVariantCount = 2;

void append_dotted(std::string& out, const std::uint8_t* four) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    out += std::to_string(four[i]);
  }
}

std::string format_v6(const Ipv6Address& a) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{a[2 * i]} << 8) | a[2 * i + 1];

  // ::ffff:0:0/96 holds an IPv4 address, and reads best with its dotted tail.
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xffff;
  const std::size_t hex_groups = mapped ? 6 : 8;

  // The longest run of zero groups (the first of equal runs) becomes "::"; a lone zero group
  // stays "0", as the canonical form asks.
  std::size_t best_start = 0, best_len = 0;
  for (std::size_t i = 0; i < hex_groups;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < hex_groups && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best_len = 0;

  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < hex_groups; ++i) {
    if (best_len != 0 && i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    char buffer[4];
    int n = 0;
    unsigned g = groups[i];
    do {
      buffer[n++] = kDigits[g & 0xf];
      g >>= 4;
    } while (g != 0);
    while (n > 0) out.push_back(buffer[--n]);
  }
  if (mapped) {
    out.push_back(':');
    append_dotted(out, a.data() + 12);
  }
  return out;
}

// Decimal 0 to 255 without leading zeros: "010" could be read as octal elsewhere, so it is
// refused rather than guessed at.
bool parse_octet(std::string_view text, std::uint8_t& out) {
  if (text.empty() || text.size() > 3) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return false;
  out = static_cast<std::uint8_t>(value);
  return true;
}

bool parse_v4(std::string_view text, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return false;
    if (!parse_octet(text.substr(0, dot), out[i])) return false;
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return true;
}

bool parse_group(std::string_view text, unsigned& out) {
  if (text.empty() || text.size() > 4) return false;
  out = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    out = out * 16 + digit;
  }
  return true;
}

// Colon-separated groups, the last of which may be a dotted IPv4 tail worth two groups.
// Appends 16-bit values to `groups`; false on any malformed piece.
bool parse_groups(std::string_view text, bool allow_v4_tail, std::vector<unsigned>& groups) {
  if (text.empty()) return true;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && allow_v4_tail &&
        piece.find('.') != std::string_view::npos) {
      std::uint8_t four[4];
      if (!parse_v4(piece, four)) return false;
      groups.push_back((unsigned{four[0]} << 8) | four[1]);
      groups.push_back((unsigned{four[2]} << 8) | four[3]);
      return true;
    }
    unsigned group;
    if (!parse_group(piece, group)) return false;
    groups.push_back(group);
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

bool parse_v6(std::string_view text, Ipv6Address& out) {
  std::vector<unsigned> head, tail;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_groups(text, true, head) || head.size() != 8) return false;
  } else {
    const std::string_view left = text.substr(0, gap);
    const std::string_view right = text.substr(gap + 2);
    if (right.find("::") != std::string_view::npos) return false;
    if (!parse_groups(left, false, head) || !parse_groups(right, true, tail)) return false;
    // "::" stands for at least one zero group.
    if (head.size() + tail.size() > 7) return false;
  }
  out = {};
  for (std::size_t i = 0; i < head.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
  }
  const std::size_t tail_start = 8 - tail.size();
  for (std::size_t i = 0; i < tail.size(); ++i) {
    out[2 * (tail_start + i)] = static_cast<std::uint8_t>(tail[i] >> 8);
    out[2 * (tail_start + i) + 1] = static_cast<std::uint8_t>(tail[i]);
  }
  return true;
}

bool parse_port(std::string_view text, std::uint16_t& out) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

ByteSpan SocketAddress::address_bytes() const {
  return std::visit([](const auto& a) { return ByteSpan(a.data(), a.size()); }, ip);
}

std::string format_socket_address(const SocketAddress& address) {
  std::string out;
  if (const auto* v4 = std::get_if<Ipv4Address>(&address.ip)) {
    append_dotted(out, v4->data());
  } else {
    out = "[" + format_v6(std::get<Ipv6Address>(address.ip)) + "]";
  }
  out.push_back(':');
  out += std::to_string(address.port);
  return out;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress address;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    Ipv6Address v6;
    if (!parse_v6(text.substr(1, close - 1), v6)) return std::nullopt;
    address.ip = v6;
    port_text = text.substr(close + 2);
  } else {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    Ipv4Address v4;
    if (!parse_v4(text.substr(0, colon), v4.data())) return std::nullopt;
    address.ip = v4;
    port_text = text.substr(colon + 1);
  }
  if (!parse_port(port_text, address.port)) return std::nullopt;
  return address;
}

bool address_usable(const SocketAddress& address) {
  if (address.port == 0) return false;
  if (const auto* v4 = std::get_if<Ipv4Address>(&address.ip)) {
    const Ipv4Address& a = *v4;
    if ((a[0] & 0xf0) == 0xe0) return false;  // 224.0.0.0/4, multicast
    if (a == Ipv4Address{}) return false;
    if (a == Ipv4Address{255, 255, 255, 255}) return false;
    return true;
  }
  const Ipv6Address& a = std::get<Ipv6Address>(address.ip);
  if (a[0] == 0xff) return false;  // ff00::/8, multicast
  if (a == Ipv6Address{}) return false;
  return true;
}

Status check_dial_addresses(std::span<const SocketAddress> addresses) {
  if (addresses.size() > kMaxDialAddresses) return fail("No usable address");
  for (const SocketAddress& address : addresses) {
    if (!address_usable(address)) return fail("No usable address");
  }
  return ok();
}

void write_socket_addr(RecordWriter& w, const SocketAddress& address) {
  w.write_varint(address.is_v4() ? kVariantV4 : kVariantV6);
  w.write_raw(address.address_bytes());
  w.write_varint(address.port);
}

DecodeResult<SocketAddress> read_socket_addr(RecordReader& r) {
  SocketAddress address;
  QV_TRY(const std::uint32_t variant, r.read_enum_index(kVariantCount));
  if (variant == kVariantV4) {
    QV_TRY(address.ip, r.read_array<4>());
  } else {
    QV_TRY(address.ip, r.read_array<16>());
  }
  QV_TRY(address.port, r.read_varint_u16());
  return address;
}

void write_addresses(RecordWriter& w, const std::vector<SocketAddress>& addresses) {
  w.write_list(addresses, write_socket_addr);
}

DecodeResult<std::vector<SocketAddress>> read_addresses(RecordReader& r) {
  return r.read_list(read_socket_addr);
}

}  // namespace qv
