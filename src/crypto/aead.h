// Authenticated encryption: XChaCha20-Poly1305 (IETF construction), one message at a time.
//
// The 24-byte nonce is large enough to draw at random for every message. A sealed message is
// the ciphertext followed by its 16-byte tag; the associated data is authenticated but not
// encrypted or included.
//
// The *_into forms write into a buffer the caller owns, for loops such as the backup stream
// that seal one 64 KiB block after another. Their output may be the very same memory as their
// input (in-place), but must not otherwise overlap it.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::size_t kAeadKeyBytes = 32;
inline constexpr std::size_t kAeadNonceBytes = 24;
inline constexpr std::size_t kAeadTagBytes = 16;

Bytes aead_seal(const Bytes32& key, const Bytes24& nonce, ByteSpan associated_data,
                ByteSpan plaintext);

// Fails if the ciphertext, its tag or the associated data were altered, or the key is wrong.
Result<Bytes> aead_open(const Bytes32& key, const Bytes24& nonce, ByteSpan associated_data,
                        ByteSpan ciphertext);

// out must be exactly plaintext.size() + kAeadTagBytes long.
Status aead_seal_into(const Bytes32& key, const Bytes24& nonce, ByteSpan associated_data,
                      ByteSpan plaintext, std::span<std::uint8_t> out);

// out must be exactly ciphertext.size() - kAeadTagBytes long. On failure out is zeroed, so no
// unauthenticated plaintext is left behind.
Status aead_open_into(const Bytes32& key, const Bytes24& nonce, ByteSpan associated_data,
                      ByteSpan ciphertext, std::span<std::uint8_t> out);

}  // namespace qv
