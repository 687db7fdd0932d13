// RandomSource: where keys, nonces and identifiers get their randomness.
//
// Code that needs randomness takes a RandomSource& so that tests can substitute a seeded,
// repeatable one. Production code passes system_random().
//
// Thread-safety: SystemRandom is safe from any thread. SeededRandom is a test tool with no
// locking; give each thread its own.
#pragma once

#include <cstddef>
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

// A repeatable stream for tests: the ChaCha20 keystream under the seed as key. Successive
// fills continue the stream, so two fills of n bytes give the same bytes as one fill of 2n.
// Never use it for real keys.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(const Bytes32& seed);

  void fill(std::span<std::uint8_t> out) override;

 private:
  static constexpr std::size_t kBlockBytes = 64;

  void next_block(std::uint8_t* out, std::size_t blocks);

  Bytes32 seed_;
  std::uint64_t next_block_index_ = 0;
  ByteArray<kBlockBytes> block_{};
  std::size_t block_used_ = kBlockBytes;  // bytes of block_ already handed out
};

// An identifier for servers, channels and nonces: random and never 0, because 0 means "none"
// throughout the program. A drawn 0 becomes 1 (one draw, so the cost is fixed).
std::uint64_t random_id(RandomSource& random);

}  // namespace qv
