/*
 * Seals and opens the blocks of one backup stream, giving each a nonce built from the stream's
 * prefix, its position and a last-block flag. No position is stored in a block, so writer and
 * reader stay in step only by handling the blocks in the same order. Sealing or opening the last
 * block wipes the key, and finished_ then turns away further sequential calls.
 */
#include "backup/block_stream.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace qv {

namespace {

constexpr std::uint32_t kLastCounter = std::numeric_limits<std::uint32_t>::max();

ByteSpan associated_data() { return as_bytes(kFullBackupMagic); }

}  // namespace

BackupStream::BackupStream(SecretArray<kAeadKeyBytes> key, const BackupNoncePrefix& prefix,
                           std::uint32_t counter)
    : key_(std::move(key)), prefix_(prefix), counter_(counter) {}

// Position 258 is 0x00000102, so bytes 19 to 22 become 0, 0, 1, 2. An ordinary and a last block at
// the same position differ in byte 23, so neither opens as the other.
Bytes24 BackupStream::nonce_at(std::uint32_t position, bool last) const {
  Bytes24 nonce{};
  std::copy(prefix_.begin(), prefix_.end(), nonce.begin());
  nonce[19] = static_cast<std::uint8_t>(position >> 24);
  nonce[20] = static_cast<std::uint8_t>(position >> 16);
  nonce[21] = static_cast<std::uint8_t>(position >> 8);
  nonce[22] = static_cast<std::uint8_t>(position);
  nonce[23] = last ? 1 : 0;
  return nonce;
}

void BackupStream::finish() {
  finished_ = true;
  secure_wipe(key_.span());
}

Status BackupStream::seal_block(std::span<std::uint8_t> block, bool last) {
  if (finished_) return fail("The backup stream has already ended");
  if (block.size() < kAeadTagBytes) return fail("A backup block has no room for its tag");
  // Ordinary blocks use positions 0 to 4294967294. Holding the final value back leaves a place for
  // the last block and keeps the counter from wrapping to 0, which would repeat nonces under one
  // key.
  if (!last && counter_ == kLastCounter) return fail("The backup stream has no blocks left");
  const std::span<std::uint8_t> plaintext = block.first(block.size() - kAeadTagBytes);
  QV_CHECK(aead_seal_into(key_.array(), nonce(last), associated_data(), plaintext, block));
  if (last) {
    finish();
  } else {
    ++counter_;
  }
  return ok();
}

Result<std::uint32_t> BackupStream::take_position() {
  if (finished_) return fail("The backup stream has already ended");
  if (counter_ == kLastCounter) return fail("The backup stream has no blocks left");
  return counter_++;
}

Status BackupStream::seal_at(std::uint32_t position, std::span<std::uint8_t> block) const {
  if (block.size() < kAeadTagBytes) return fail("A backup block has no room for its tag");
  const std::span<std::uint8_t> plaintext = block.first(block.size() - kAeadTagBytes);
  return aead_seal_into(key_.array(), nonce_at(position, false), associated_data(), plaintext,
                        block);
}

Result<std::span<std::uint8_t>> BackupStream::open_next_block(std::span<std::uint8_t> block) {
  if (finished_ || counter_ == kLastCounter || block.size() < kAeadTagBytes) {
    return fail(std::string(kBackupDamaged));
  }
  const std::span<std::uint8_t> plaintext = block.first(block.size() - kAeadTagBytes);
  if (!aead_open_into(key_.array(), nonce(false), associated_data(), block, plaintext)) {
    return fail(std::string(kBackupDamaged));
  }
  // Reached only when the block opened, so a failed try leaves the position where it was.
  ++counter_;
  return plaintext;
}

Result<std::span<std::uint8_t>> BackupStream::open_last_block(std::span<std::uint8_t> block) {
  // The counter is not checked here, because the last block may stand at its final value.
  if (finished_ || block.size() < kAeadTagBytes) return fail(std::string(kBackupDamaged));
  const std::span<std::uint8_t> plaintext = block.first(block.size() - kAeadTagBytes);
  const Status opened =
      aead_open_into(key_.array(), nonce(true), associated_data(), block, plaintext);
  // Nothing may follow a last block, opened or not: a second try at a different block would
  // only turn a damaged file into a guessing game.
  finish();
  if (!opened) return fail(std::string(kBackupDamaged));
  return plaintext;
}

}  // namespace qv
