// Test helpers: public keys from hexadecimal, and a few fixed curve points.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "crypto/public_key.h"
#include "support/hex.h"

namespace qv::test {

inline PublicKey key_from_hex(std::string_view text) {
  const Bytes bytes = hex(text);
  if (bytes.size() != 32) throw std::invalid_argument("a key is 32 bytes");
  PublicKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
  return key;
}

// The Ed25519 base point, and a valid point (y = 3) whose bytes sort before it.
inline constexpr std::string_view kBasePointHex =
    "5866666666666666666666666666666666666666666666666666666666666666";
inline constexpr std::string_view kLowPointHex =
    "0300000000000000000000000000000000000000000000000000000000000000";
// y = 2: no x on the curve belongs to it, so these bytes are no public key.
inline constexpr std::string_view kNoPointHex =
    "0200000000000000000000000000000000000000000000000000000000000000";

}  // namespace qv::test
