// Test helper: bytes from a hexadecimal literal with optional spaces, "05 AC 02".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace qv::test {

inline Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  Bytes out;
  if (!from_hex(digits, out)) throw std::invalid_argument("bad hex literal");
  return out;
}

}  // namespace qv::test
