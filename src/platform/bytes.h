// Byte containers shared by every module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

template <std::size_t N>
using ByteArray = std::array<std::uint8_t, N>;

using Id16 = ByteArray<16>;       // identifiers of entries, records and introductions
using Bytes24 = ByteArray<24>;    // XChaCha20 nonces
using Bytes32 = ByteArray<32>;    // keys and hashes
using Signature = ByteArray<64>;  // Ed25519 signatures

inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string_view as_chars(ByteSpan b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Lower-case hexadecimal, two digits a byte.
std::string to_hex(ByteSpan bytes);

// Parses an even number of hexadecimal digits (either case); false on anything else.
bool from_hex(std::string_view hex, Bytes& out);

}  // namespace qv
