// BackupStream: the encryption of a full backup, one long stream cut into blocks.
//
// A backup of up to 1 GiB is written and read through one small block buffer, never held in
// memory whole, so it cannot be sealed as one message. Instead every block is an ordinary
// XChaCha20-Poly1305 message under the stream's one key, and the block's place is in its
// nonce: the stream's random 19-byte prefix, the block counter as 4 bytes big-endian, then a
// byte that is 1 for the last block of the stream and 0 for every other. A block moved,
// dropped, repeated or cut off therefore fails to open where it lands, and a stream cut short
// lacks the one block that opens with the last-block byte set.
//
// Blocks are sealed and opened in place: the caller's buffer holds the plaintext followed by
// room for the 16-byte tag, and the same bytes hold the sealed block afterwards (and the other
// way round for opening), so the stream itself never allocates.
//
// The key is wiped when the stream finishes (after its last block) or is destroyed.
//
// Thread-safety: one stream belongs to one export or import, and its calls are strictly
// sequential, except seal_at (see there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/aead.h"
#include "crypto/secret_buffer.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// The most plaintext one block carries.
inline constexpr std::size_t kBackupBlockBytes = 262'144;
inline constexpr std::size_t kBackupNoncePrefixBytes = 19;
// Every block is authenticated as part of a full backup, so that a block lifted out of some
// other kind of file can never open here.
inline constexpr std::string_view kFullBackupMagic = "QVPROF01";

inline constexpr std::string_view kBackupDamaged = "Incorrect passphrase or damaged backup";

using BackupNoncePrefix = ByteArray<kBackupNoncePrefixBytes>;

class BackupStream {
 public:
  // `counter` is the position of the next block; a new stream starts at 0.
  BackupStream(SecretArray<kAeadKeyBytes> key, const BackupNoncePrefix& prefix,
               std::uint32_t counter = 0);

  BackupStream(const BackupStream&) = delete;
  BackupStream& operator=(const BackupStream&) = delete;

  // Seals the plaintext held in all but the last 16 bytes of `block`; the whole of `block` is
  // the sealed block afterwards. Fails without touching anything when the stream has finished,
  // when `block` is shorter than a tag, or when a block that is not the last would need the
  // counter's final value (which only the last block may take). After the last block the
  // stream is finished.
  Status seal_block(std::span<std::uint8_t> block, bool last);

  // Sealing several ordinary blocks at once: take_position takes the next block's place (as
  // seal_block would, failing where it would) and seal_at seals a block for a place taken.
  // seal_at only reads the stream, so blocks of places taken may be sealed on other threads
  // at the same time, while the stream itself is left alone (it must not finish meanwhile).
  Result<std::uint32_t> take_position();
  Status seal_at(std::uint32_t position, std::span<std::uint8_t> block) const;

  // Opens the sealed `block` as the next ordinary block; on success its plaintext is the first
  // block.size() - 16 bytes. Fails with kBackupDamaged when the block does not open here (the
  // plaintext bytes are zeroed then), when the counter is exhausted, or after the last block.
  Result<std::span<std::uint8_t>> open_next_block(std::span<std::uint8_t> block);

  // Opens the sealed `block` as the last block of the stream, at the current position. The
  // stream is finished afterwards, whatever the outcome.
  Result<std::span<std::uint8_t>> open_last_block(std::span<std::uint8_t> block);

  std::uint32_t counter() const { return counter_; }
  bool finished() const { return finished_; }

 private:
  Bytes24 nonce(bool last) const { return nonce_at(counter_, last); }
  Bytes24 nonce_at(std::uint32_t position, bool last) const;
  void finish();

  SecretArray<kAeadKeyBytes> key_;
  BackupNoncePrefix prefix_;
  std::uint32_t counter_;
  bool finished_ = false;
};

}  // namespace qv
