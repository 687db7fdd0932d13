#include "support/seeded_random.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "crypto/crypto_init.h"

namespace qv {

SeededRandom::SeededRandom(const Bytes32& seed) : seed_(seed) {}

void SeededRandom::next_block(std::uint8_t* out, std::size_t blocks) {
  crypto_init();
  // The keystream is the encryption of zeros; a zero nonce is fine because each seed is its
  // own key and the block counter never repeats within one stream.
  static constexpr ByteArray<crypto_stream_chacha20_NONCEBYTES> kNonce{};
  std::memset(out, 0, blocks * kBlockBytes);
  crypto_stream_chacha20_xor_ic(out, out, blocks * kBlockBytes, kNonce.data(), next_block_index_,
                                seed_.data());
  next_block_index_ += blocks;
}

void SeededRandom::fill(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  std::size_t done = 0;
  const std::size_t buffered = std::min(out.size(), kBlockBytes - block_used_);
  std::memcpy(out.data(), block_.data() + block_used_, buffered);
  block_used_ += buffered;
  done += buffered;

  const std::size_t whole_blocks = (out.size() - done) / kBlockBytes;
  if (whole_blocks > 0) {
    next_block(out.data() + done, whole_blocks);
    done += whole_blocks * kBlockBytes;
  }

  if (done < out.size()) {
    next_block(block_.data(), 1);
    block_used_ = out.size() - done;
    std::memcpy(out.data() + done, block_.data(), block_used_);
  }
}

}  // namespace qv
