/*
 * Encodes and decodes STUN binding messages over plain byte buffers, keeping no message state
 * between calls. parse_stun walks the attributes once, checks the fingerprint as it goes and
 * records where the integrity attribute begins. stun_integrity_valid then needs that offset,
 * together with the same datagram, to check the password. The two builders start from a header
 * with a zero length, append attributes and finish with seal, which must come last because its MAC
 * and CRC cover everything before them.
 */
#include "net/rtc/stun.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "crypto/constant_time.h"
#include "net/rtc/big_endian.h"

namespace qv {
namespace {

constexpr std::uint16_t kUsername = 0x0006;
constexpr std::uint16_t kMessageIntegrity = 0x0008;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::uint16_t kPriority = 0x0024;
constexpr std::uint16_t kUseCandidate = 0x0025;
constexpr std::uint16_t kFingerprint = 0x8028;
constexpr std::uint16_t kIceControlled = 0x8029;
constexpr std::uint16_t kIceControlling = 0x802A;
constexpr std::uint32_t kFingerprintXor = 0x5354554e;
constexpr std::size_t kHeaderBytes = 20;
constexpr std::size_t kMaxUsernameBytes = 513;

void set16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}

// Table-driven CRC-32, taking the low bit of each byte first. The table is built on the first
// call, and C++ runs that initialisation once even when threads race to it. The ASCII digits
// 123456789 give 0xCBF43926.
std::uint32_t crc32(ByteSpan data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t byte : data) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::array<std::uint8_t, 20> hmac_sha1(std::string_view key, ByteSpan data) {
  std::array<std::uint8_t, 20> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(),
       &length);
  return mac;
}

// The message's first `end` bytes with the header's length set as if the message ended
// `extra` bytes after `end`: the form MESSAGE-INTEGRITY and FINGERPRINT are computed over.
Bytes covered_prefix(ByteSpan datagram, std::size_t end, std::size_t extra) {
  Bytes prefix(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(end));
  // With 32 bytes before the integrity attribute, `extra` is 24 (4 of attribute header, 20 of MAC)
  // and the length becomes 36, although those 24 bytes are not in the copy.
  set16(prefix, 2, static_cast<std::uint16_t>(end + extra - kHeaderBytes));
  return prefix;
}

std::optional<SocketAddress> read_xor_address(ByteSpan value, ByteSpan header) {
  if (value.size() < 8) return std::nullopt;
  // The port is masked with the cookie's upper half, 0x2112: 0xE242 on the wire becomes 0xC350,
  // port 50000.
  const std::uint16_t port = static_cast<std::uint16_t>(read_be16(value, 2) ^ (kStunMagicCookie >> 16));
  if (value[1] == 0x01) {
    Ipv4Address ip{};
    // IPv4 is masked by the cookie at header bytes 4 to 7. IPv6 below runs on through the
    // transaction id to byte 19, so `header` must hold at least 20 bytes.
    for (int i = 0; i < 4; ++i) ip[i] = value[4 + i] ^ header[4 + i];
    return SocketAddress::v4(ip, port);
  }
  if (value[1] == 0x02 && value.size() >= 20) {
    Ipv6Address ip{};
    for (int i = 0; i < 16; ++i) ip[i] = value[4 + i] ^ header[4 + i];
    return SocketAddress::v6(ip, port);
  }
  return std::nullopt;
}

// The length field holds the unpadded size, while zeros fill up to a multiple of 4: a 5-byte value
// is announced as 5 and takes 12 bytes with its header. Padding goes by the whole buffer's size,
// which works because the 20-byte message header and every earlier attribute end on a multiple of
// 4.
void append_attribute(Bytes& out, std::uint16_t type, ByteSpan value) {
  append_be16(out, type);
  append_be16(out, static_cast<std::uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4 != 0) out.push_back(0);
}

void append_xor_address(Bytes& out, const SocketAddress& address) {
  Bytes value;
  value.push_back(0);
  value.push_back(address.is_v4() ? 0x01 : 0x02);
  append_be16(value, static_cast<std::uint16_t>(address.port ^ (kStunMagicCookie >> 16)));
  const ByteSpan ip = address.address_bytes();
  // `out` must already start with the complete header, since the mask is read from its cookie and
  // transaction id.
  for (std::size_t i = 0; i < ip.size(); ++i) value.push_back(ip[i] ^ out[4 + i]);
  append_attribute(out, kXorMappedAddress, value);
}

// Adds MESSAGE-INTEGRITY and FINGERPRINT and fixes the header's length.
void seal(Bytes& out, std::string_view password) {
  const auto mac = hmac_sha1(password, covered_prefix(out, out.size(), 24));
  append_attribute(out, kMessageIntegrity, mac);
  // The CRC is taken after the MAC is appended, since it covers that attribute as well. The extra
  // 8 are the fingerprint's own 4-byte header and 4-byte value.
  const std::uint32_t crc = crc32(covered_prefix(out, out.size(), 8)) ^ kFingerprintXor;
  Bytes value;
  append_be32(value, crc);
  append_attribute(out, kFingerprint, value);
  set16(out, 2, static_cast<std::uint16_t>(out.size() - kHeaderBytes));
}

Bytes header(std::uint16_t type, const StunTransaction& transaction) {
  Bytes out;
  append_be16(out, type);
  append_be16(out, 0);
  append_be32(out, kStunMagicCookie);
  out.insert(out.end(), transaction.begin(), transaction.end());
  return out;
}

}  // namespace

Result<StunMessage> parse_stun(ByteSpan datagram) {
  if (datagram.size() < kHeaderBytes) return fail("Short STUN message");
  const std::uint16_t type = read_be16(datagram, 0);
  const std::uint16_t length = read_be16(datagram, 2);
  if ((type & 0xC000) != 0) return fail("Not a STUN message");
  if (read_be32(datagram, 4) != kStunMagicCookie) return fail("Not a STUN message");
  // The announced length must account for the datagram exactly, so trailing bytes are refused as
  // well as truncation.
  if (length % 4 != 0 || kHeaderBytes + length != datagram.size()) {
    return fail("Bad STUN length");
  }
  StunMessage message;
  message.type = type;
  std::memcpy(message.transaction.data(), datagram.data() + 8, 12);

  std::size_t at = kHeaderBytes;
  while (at < datagram.size()) {
    if (datagram.size() - at < 4) return fail("Bad STUN attribute");
    const std::uint16_t attribute = read_be16(datagram, at);
    const std::size_t value_length = read_be16(datagram, at + 2);
    const std::size_t padded = (value_length + 3) & ~std::size_t{3};
    // At least 4 bytes remain here, so the subtraction cannot wrap. Comparing the padded size
    // keeps both the value and the next `at` within the datagram.
    if (datagram.size() - at - 4 < padded) return fail("Bad STUN attribute");
    const ByteSpan value = datagram.subspan(at + 4, value_length);
    if (message.fingerprint_ok) return fail("Attribute after STUN fingerprint");
    // A second integrity attribute is refused here too, so the recorded offset is never
    // overwritten.
    if (message.integrity_offset && attribute != kFingerprint) {
      return fail("Attribute after STUN message integrity");
    }
    switch (attribute) {
      case kUsername:
        if (value_length > kMaxUsernameBytes) return fail("Bad STUN username");
        message.username = std::string(as_chars(value));
        break;
      case kMessageIntegrity:
        if (value_length != 20) return fail("Bad STUN message integrity");
        message.integrity_offset = at;
        break;
      case kFingerprint: {
        if (value_length != 4) return fail("Bad STUN fingerprint");
        const std::uint32_t expected = crc32(covered_prefix(datagram, at, 8)) ^ kFingerprintXor;
        if (read_be32(value, 0) != expected) return fail("Bad STUN fingerprint");
        message.fingerprint_ok = true;
        break;
      }
      case kPriority:
        if (value_length != 4) return fail("Bad STUN priority");
        message.priority = read_be32(value, 0);
        break;
      case kUseCandidate:
        message.use_candidate = true;
        break;
      case kIceControlling:
        message.ice_controlling = true;
        break;
      case kIceControlled:
        break;
      case kXorMappedAddress:
        // A malformed address leaves xor_mapped empty rather than failing the parse.
        message.xor_mapped = read_xor_address(value, datagram);
        break;
      default:
        break;  // unknown attributes are skipped; we never need comprehension-required ones
    }
    at += 4 + padded;
  }
  return message;
}

bool stun_integrity_valid(ByteSpan datagram, const StunMessage& message,
                          std::string_view password) {
  if (!message.integrity_offset) return false;
  const std::size_t at = *message.integrity_offset;
  const auto mac = hmac_sha1(password, covered_prefix(datagram, at, 24));
  // parse_stun accepted only a 20-byte value at this offset, which keeps the subspan in range; `+
  // 4` steps over the type and length.
  return constant_time_equal(ByteSpan(mac), datagram.subspan(at + 4, 20));
}

Bytes make_binding_success(const StunTransaction& transaction, const SocketAddress& mapped,
                           std::string_view password) {
  Bytes out = header(kStunBindingSuccess, transaction);
  append_xor_address(out, mapped);
  seal(out, password);
  return out;
}

Bytes make_binding_request(const StunTransaction& transaction, std::string_view username,
                           std::string_view password, bool use_candidate) {
  Bytes out = header(kStunBindingRequest, transaction);
  append_attribute(out, kUsername, as_bytes(username));
  Bytes priority;
  append_be32(priority, 0x6E7F1EFF);
  append_attribute(out, kPriority, priority);
  Bytes tie(8, 0x5A);
  append_attribute(out, kIceControlling, tie);
  if (use_candidate) append_attribute(out, kUseCandidate, {});
  seal(out, password);
  return out;
}

}  // namespace qv
