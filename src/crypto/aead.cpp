/*
 * Seals and opens messages with libsodium, which crypto_init() precedes in each case. The *_into
 * functions check the sizes and do the work in the caller's buffer; the other two allocate a
 * buffer of the exact size and go through them.
 */
#include "crypto/aead.h"

#include <sodium.h>

#include <string>

#include "crypto/crypto_init.h"

namespace qv {

// Ties the header's constants to the library's sizes: libsodium takes bare pointers for key, nonce
// and tag, so a mismatch would go unnoticed at run time.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kAeadKeyBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kAeadNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kAeadTagBytes);

namespace {

constexpr const char* kDamaged = "The encrypted data is damaged or the key is wrong.";

}  // namespace

Status aead_seal_into(const Bytes32& key, const Bytes24& nonce, ByteSpan associated_data,
                      ByteSpan plaintext, std::span<std::uint8_t> out) {
  // A plaintext of 100 bytes needs exactly 116; an empty one still yields the 16-byte tag.
  if (out.size() != plaintext.size() + kAeadTagBytes) {
    return fail("Internal error: the buffer for encrypted data has the wrong size.");
  }
  crypto_init();
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), nullptr, plaintext.data(),
                                             plaintext.size(), associated_data.data(),
                                             associated_data.size(), nullptr, nonce.data(),
                                             key.data());
  return ok();
}

Status aead_open_into(const Bytes32& key, const Bytes24& nonce, ByteSpan associated_data,
                      ByteSpan ciphertext, std::span<std::uint8_t> out) {
  // Must come before the subtraction below: the sizes are unsigned, so 10 - 16 would wrap to a
  // huge number.
  if (ciphertext.size() < kAeadTagBytes) return fail(kDamaged);
  if (out.size() != ciphertext.size() - kAeadTagBytes) {
    return fail("Internal error: the buffer for decrypted data has the wrong size.");
  }
  crypto_init();
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), nullptr, nullptr, ciphertext.data(),
                                                 ciphertext.size(), associated_data.data(),
                                                 associated_data.size(), nonce.data(),
                                                 key.data()) != 0) {
    // For an in-place call this wipes the ciphertext too, so the caller cannot try again with
    // another key on the same buffer.
    if (!out.empty()) sodium_memzero(out.data(), out.size());
    return fail(kDamaged);
  }
  return ok();
}

Bytes aead_seal(const Bytes32& key, const Bytes24& nonce, ByteSpan associated_data,
                ByteSpan plaintext) {
  Bytes sealed(plaintext.size() + kAeadTagBytes);
  // Cannot fail: the buffer has the right size by construction.
  (void)aead_seal_into(key, nonce, associated_data, plaintext, sealed);
  return sealed;
}

Result<Bytes> aead_open(const Bytes32& key, const Bytes24& nonce, ByteSpan associated_data,
                        ByteSpan ciphertext) {
  // Repeated from aead_open_into() because the allocation on the next line subtracts first and
  // would wrap on a short input.
  if (ciphertext.size() < kAeadTagBytes) return fail(kDamaged);
  Bytes plaintext(ciphertext.size() - kAeadTagBytes);
  if (auto status = aead_open_into(key, nonce, associated_data, ciphertext, plaintext); !status) {
    return tl::unexpected(status.error());
  }
  return plaintext;
}

}  // namespace qv
