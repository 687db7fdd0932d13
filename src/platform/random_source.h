// RandomSource: where keys, nonces, identifiers and unguessable names get their randomness.
//
// Code that needs randomness takes a RandomSource& so that tests can substitute a seeded,
// repeatable one. Production code passes system_random(). The interface lives in the platform
// layer so that the file code here (temporary_file.h) can take one too; crypto/random.h adds
// what needs the crypto layer.
//
// Thread-safety: SystemRandom is safe from any thread; other sources say so themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qv {

class RandomSource {
 public:
  virtual ~RandomSource();

  virtual void fill(std::span<std::uint8_t> out) = 0;

  // Eight bytes of fill() read as a little-endian integer.
  std::uint64_t next_u64();
};

// The operating system's generator (getrandom on Linux, see os_random.h).
class SystemRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

// The process-wide SystemRandom.
SystemRandom& system_random();

// `count` characters drawn uniformly from A-Z, a-z and 0-9.
std::string random_alphanumeric(std::size_t count, RandomSource& random);

}  // namespace qv
