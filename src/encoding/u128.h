// U128: an unsigned 128-bit value as two 64-bit words, for the few records that carry one.
// (Not every compiler the program targets has a native 128-bit integer.)
#pragma once

#include <compare>
#include <cstdint>

namespace qv {

struct U128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;

  constexpr U128() = default;
  constexpr U128(std::uint64_t low) : lo(low) {}  // NOLINT: implicit widening is intended
  constexpr U128(std::uint64_t high, std::uint64_t low) : hi(high), lo(low) {}

  friend constexpr auto operator<=>(const U128&, const U128&) = default;
  friend constexpr bool operator==(const U128&, const U128&) = default;

  static constexpr U128 max() { return {~std::uint64_t{0}, ~std::uint64_t{0}}; }
};

}  // namespace qv
