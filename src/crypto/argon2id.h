// Argon2id: turning a passphrase into a key.
//
// Through libargon2 (version 0x13, 32-byte output) rather than libsodium's crypto_pwhash,
// which only ever uses one lane: the lane count is part of the result, and ours is 4.
//
// Thread-safety: safe from any thread. Each call uses m_cost_kib of memory and `lanes`
// threads of its own for its duration.
#pragma once

#include <cstdint>

#include "crypto/secret_buffer.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

// The cost the program uses for passphrases: about a quarter of a second on a laptop.
inline constexpr std::uint32_t kPassphraseTimeCost = 3;
inline constexpr std::uint32_t kPassphraseMemoryKib = 65536;
inline constexpr std::uint32_t kPassphraseLanes = 4;

// Fails on parameters libargon2 refuses (a salt under 8 bytes, fewer than 8 KiB per lane, no
// lanes) and when the memory cannot be had.
Result<SecretArray<32>> argon2id_derive(ByteSpan password, ByteSpan salt, std::uint32_t t_cost,
                                        std::uint32_t m_cost_kib, std::uint32_t lanes);

}  // namespace qv
