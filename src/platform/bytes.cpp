/*
 * Converts bytes to hexadecimal text and back, high digit first in both directions.
 */
#include "platform/bytes.h"

namespace qv {

std::string to_hex(ByteSpan bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // 0xA7 gives 'a' from its upper four bits (10) and '7' from its lower four.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool from_hex(std::string_view hex, Bytes& out) {
  if (hex.size() % 2 != 0) return false;
  Bytes result(hex.size() / 2);
  for (std::size_t i = 0; i < result.size(); ++i) {
    const int hi = hex_value(hex[2 * i]);
    const int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    result[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  // Assigned only after every digit parsed, so a failure leaves out untouched; empty text succeeds
  // with no bytes.
  out = std::move(result);
  return true;
}

}  // namespace qv
