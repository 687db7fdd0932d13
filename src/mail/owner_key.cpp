/*
 * Makes owner keys from random bytes, a passphrase or typed digits, and turns them into text, a
 * fingerprint or a sealed setting. store_owner_key and load_owner_key mirror each other, and both
 * derive the wrapping key anew from the device seed. The kind of a key is not stored as such: 32
 * bytes of plaintext mean Random, 48 mean Passphrase. Both sides must keep the same label, layout
 * and byte order of the server id, or keys saved earlier no longer open.
 */
#include "mail/owner_key.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "crypto/aead.h"
#include "crypto/argon2id.h"
#include "crypto/hash.h"
#include "model/text_rules.h"
#include "encoding/utf8.h"

namespace qv {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kPassphrasePlaintextBytes = kKeyBytes + kOwnerKeySaltBytes;
constexpr std::size_t kMaxPassphraseBytes = 1024;
constexpr std::size_t kMinPassphraseChars = 16;
constexpr std::size_t kMaxPassphraseChars = 256;

constexpr const char* kPassphraseRule = "Choose a passphrase of 16–256 characters";
constexpr const char* kHexRule = "Enter a 256-bit key as 64 hexadecimal characters";
constexpr std::string_view kUnlockFailed = kOwnerKeyUnlockFailed;

// The text without Unicode white space at either end; the text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text) {
  // Starting with begin at the far end makes empty or all-white text come out empty. For " ab "
  // begin becomes 1 and end 3; white space between other characters stays.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // next_scalar moves pos past the character, so its start has to be noted first.
    const std::size_t start = pos;
    if (is_white_space(next_scalar(text, pos))) continue;
    begin = std::min(begin, start);
    end = pos;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// Returns -1 for anything but a hexadecimal digit; the caller must test for that before combining
// two values.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives the same associated data whatever the machine's byte order: 258 becomes six zero bytes,
// then 1 and 2.
ByteArray<8> big_endian(std::uint64_t value) {
  ByteArray<8> out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * (out.size() - 1 - i)));
  }
  return out;
}

// BLAKE3 key derivation over the device's Ed25519 seed: a profile restored from a backup keeps
// its identity and so can still open its stored keys.
SecretArray<32> wrapping_key(const SigningKey& device_key) {
  const SecretArray<32> seed = device_key.seed();
  return blake3_derive_secret(kOwnerKeyWrappingLabel, seed.span());
}

}  // namespace

OwnerKey new_random_owner_key(RandomSource& random) {
  OwnerKey owner;
  owner.kind = OwnerKeyKind::Random;
  random.fill(owner.key.span());
  return owner;
}

Status check_passphrase(std::string_view passphrase) {
  // The size is tested first, so an oversized text is not scanned. 256 characters of four bytes
  // take exactly 1,024 bytes, so this limit refuses nothing that the character limit would accept.
  if (passphrase.size() > kMaxPassphraseBytes || !is_valid_utf8(as_bytes(passphrase))) {
    return fail(kPassphraseRule);
  }
  const std::size_t chars = scalar_count(passphrase);
  if (chars < kMinPassphraseChars || chars > kMaxPassphraseChars) return fail(kPassphraseRule);
  return ok();
}

Result<SecretArray<32>> derive_passphrase_key(std::string_view passphrase, const OwnerKeySalt& salt) {
  // Checked here as well, so that a caller with its own salt is held to the same rule.
  QV_CHECK(check_passphrase(passphrase));
  return argon2id_derive(as_bytes(passphrase), salt, kPassphraseTimeCost, kPassphraseMemoryKib,
                         kPassphraseLanes);
}

Result<OwnerKey> new_passphrase_owner_key(std::string_view passphrase, RandomSource& random) {
  // A refused passphrase ends the call before any random bytes are drawn.
  QV_CHECK(check_passphrase(passphrase));
  OwnerKey owner;
  owner.kind = OwnerKeyKind::Passphrase;
  random.fill(owner.salt);
  QV_TRY(owner.key, derive_passphrase_key(passphrase, owner.salt));
  return owner;
}

Result<OwnerKey> parse_owner_key(std::string_view text) {
  if (!is_valid_utf8(as_bytes(text))) return fail(kHexRule);
  const std::string_view digits = trim_white_space(text);
  // The length is in bytes and must be exactly 64, which keeps the highest index below, 2 * 31 + 1
  // = 63, inside the text.
  if (digits.size() != 2 * kKeyBytes) return fail(kHexRule);
  OwnerKey owner;
  owner.kind = OwnerKeyKind::Random;
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    const int high = hex_value(digits[2 * i]);
    const int low = hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return fail(kHexRule);
    // The first digit is the high half: "3f" gives 3 << 4 | 15 = 63.
    owner.key.data()[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  const std::uint8_t first = owner.key.data()[0];
  // 64 zeros or "ab" 32 times over are refused, while one differing byte is enough to pass.
  if (std::all_of(owner.key.data(), owner.key.data() + kKeyBytes,
                  [first](std::uint8_t b) { return b == first; })) {
    return fail("Use a random key or choose a passphrase");
  }
  return owner;
}

SecretBuffer owner_key_hex(const OwnerKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Holds the 64 digits with no terminating zero, so a reader must go by the buffer's size.
  SecretBuffer text(2 * kKeyBytes);
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    const std::uint8_t b = key.key.data()[i];
    text.data()[2 * i] = static_cast<std::uint8_t>(kDigits[b >> 4]);
    text.data()[2 * i + 1] = static_cast<std::uint8_t>(kDigits[b & 0x0F]);
  }
  return text;
}

std::string owner_key_fingerprint(const OwnerKey& key) {
  // The key is first turned into a separate secret under the fingerprint's own label, and only a
  // hash of that is shown. Twelve digits are 48 bits: enough to recognise a key, but no proof that
  // two keys are equal.
  const SecretArray<32> derived = blake3_derive_secret(kOwnerKeyFingerprintLabel, key.key.span());
  const Bytes32 digest = blake3_hash(derived.span());
  std::string fingerprint = to_hex(digest).substr(0, 12);
  std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  return fingerprint;
}

Status store_owner_key(OwnerKeySettings& settings, const SigningKey& device_key,
                       std::uint64_t server, const OwnerKey& key, RandomSource& random) {
  // The plaintext's length tells the kind: the key alone, or the key and then its salt.
  const bool with_salt = key.kind == OwnerKeyKind::Passphrase;
  SecretBuffer plaintext(key.key.span());
  if (with_salt) plaintext.append(key.salt);

  WrappedOwnerKey wrapped;
  // The wrapping key is the same for every server and every save, so each sealing needs a fresh
  // nonce; AEAD protection depends on not repeating one under the same key.
  random.fill(wrapped.nonce);
  wrapped.sealed.resize(plaintext.size() + kAeadTagBytes);
  const SecretArray<32> wrapping = wrapping_key(device_key);
  if (!aead_seal_into(wrapping.array(), wrapped.nonce, big_endian(server), plaintext.span(),
                      wrapped.sealed)) {
    return fail("Could not protect mailbox key");
  }
  return settings.save_wrapped_owner_key(server, wrapped);
}

Result<std::optional<OwnerKey>> load_owner_key(OwnerKeySettings& settings,
                                               const SigningKey& device_key, std::uint64_t server) {
  QV_TRY(const std::optional<WrappedOwnerKey> wrapped, settings.load_wrapped_owner_key(server));
  if (!wrapped) return std::optional<OwnerKey>();
  // This must come before the subtraction below, which is unsigned and would wrap round to a huge
  // size.
  if (wrapped->sealed.size() < kAeadTagBytes) return fail(std::string(kUnlockFailed));

  SecretBuffer plaintext(wrapped->sealed.size() - kAeadTagBytes);
  const SecretArray<32> wrapping = wrapping_key(device_key);
  if (!aead_open_into(wrapping.array(), wrapped->nonce, big_endian(server), wrapped->sealed,
                      plaintext.span())) {
    return fail(std::string(kUnlockFailed));
  }
  // The seal has opened by now, so a wrong length gets its own message. The fixed-size copies
  // below rely on this test.
  if (plaintext.size() != kKeyBytes && plaintext.size() != kPassphrasePlaintextBytes) {
    return fail("Invalid mailbox key");
  }
  // The defaults, Random and a zero salt, already describe the 32-byte case, so only the longer
  // form sets more.
  OwnerKey owner;
  const ByteSpan bytes = std::as_const(plaintext).span();
  std::copy_n(bytes.begin(), kKeyBytes, owner.key.data());
  if (bytes.size() == kPassphrasePlaintextBytes) {
    owner.kind = OwnerKeyKind::Passphrase;
    std::copy_n(bytes.begin() + kKeyBytes, kOwnerKeySaltBytes, owner.salt.begin());
  }
  return std::optional<OwnerKey>(std::move(owner));
}

}  // namespace qv
