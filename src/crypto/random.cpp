#include "crypto/random.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "crypto/crypto_init.h"
#include "platform/os_random.h"

namespace qv {

RandomSource::~RandomSource() = default;

std::uint64_t RandomSource::next_u64() {
  ByteArray<8> bytes;
  fill(bytes);
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

void SystemRandom::fill(std::span<std::uint8_t> out) { fill_random(out); }

SystemRandom& system_random() {
  static SystemRandom instance;
  return instance;
}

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

std::uint64_t random_id(RandomSource& random) {
  const std::uint64_t id = random.next_u64();
  return id == 0 ? 1 : id;
}

}  // namespace qv
