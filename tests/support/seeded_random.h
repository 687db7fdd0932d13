// SeededRandom: a repeatable random source for tests.
//
// Thread-safety: none; give each thread its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/random.h"
#include "platform/bytes.h"

namespace qv {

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

}  // namespace qv
