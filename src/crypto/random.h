// RandomSource: where keys, nonces and identifiers get their randomness.
//
// Code that needs randomness takes a RandomSource& so that tests can substitute a seeded,
// repeatable one. Production code passes system_random().
//
// Thread-safety: SystemRandom is safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "platform/bytes.h"

namespace qv {

class RandomSource {
 public:
  virtual ~RandomSource();

  virtual void fill(std::span<std::uint8_t> out) = 0;

  // Eight bytes of fill() read as a little-endian integer.
  std::uint64_t next_u64();
};

// The operating system's generator (getrandom on Linux), through libsodium.
class SystemRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

// The process-wide SystemRandom.
SystemRandom& system_random();

// An identifier for servers, channels and nonces: random and never 0, because 0 means "none"
// throughout the program. A drawn 0 becomes 1 (one draw, so the cost is fixed).
std::uint64_t random_id(RandomSource& random);

}  // namespace qv
