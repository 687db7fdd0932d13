// OwnerKey: a server owner's private mailbox key, the root of all its channels' key trees.
//
// The key is either drawn at random or derived from a passphrase with Argon2id; a passphrase
// key keeps its salt so that the owner can derive it again elsewhere. On the owner's device it
// is kept in the profile's settings sealed under a key derived from the device's identity, with
// the server's identifier bound in as associated data so that a sealed value moved to another
// server's setting does not open. The owner sees it as a short fingerprint, or on request as 64
// hexadecimal digits, which is also the form in which a key can be typed back in.
//
// Thread-safety: the free functions are safe from any thread; they touch only their arguments
// (an OwnerKeySettings is used by one thread at a time, as its implementation requires).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "crypto/secret_buffer.h"
#include "model/setting_values.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kOwnerKeyWrappingLabel = "Quorveline local owner key wrapping v1";
inline constexpr std::string_view kOwnerKeyFingerprintLabel = "Quorveline owner key fingerprint v1";
inline constexpr std::size_t kOwnerKeySaltBytes = 16;
inline constexpr std::string_view kOwnerKeyUnlockFailed = "Could not unlock the private mailbox key";

using OwnerKeySalt = ByteArray<kOwnerKeySaltBytes>;

enum class OwnerKeyKind { Random, Passphrase };

struct OwnerKey {
  OwnerKeyKind kind = OwnerKeyKind::Random;
  SecretArray<32> key;
  OwnerKeySalt salt{};  // the Argon2id salt of a Passphrase key; all zero for a Random one
};

// Where sealed owner keys are kept, one per server. The store implements it over its settings.
class OwnerKeySettings {
 public:
  virtual ~OwnerKeySettings() = default;
  // None when the server has no stored key.
  virtual Result<std::optional<WrappedOwnerKey>> load_wrapped_owner_key(std::uint64_t server) = 0;
  virtual Status save_wrapped_owner_key(std::uint64_t server, const WrappedOwnerKey& value) = 0;
};

OwnerKey new_random_owner_key(RandomSource& random);

// The rule a passphrase must meet before it is hashed: 16 to 256 characters (scalar values of
// valid UTF-8) and at most 1,024 bytes, else "Choose a passphrase of 16–256 characters".
Status check_passphrase(std::string_view passphrase);

// Argon2id (version 0x13, 64 MiB, 3 passes, 4 lanes) over the passphrase's bytes and the salt,
// after check_passphrase. Backups derive their keys from it too, so its output must never
// change for the same passphrase and salt. Takes a noticeable fraction of a second.
Result<SecretArray<32>> derive_passphrase_key(std::string_view passphrase, const OwnerKeySalt& salt);

// A Passphrase key under a freshly drawn salt.
Result<OwnerKey> new_passphrase_owner_key(std::string_view passphrase, RandomSource& random);

// A typed key: white space at either end is dropped, the rest must be 64 hexadecimal digits in
// either case ("Enter a 256-bit key as 64 hexadecimal characters"), and a key whose bytes are
// all the same is refused ("Use a random key or choose a passphrase"). The result is a Random
// key: what was typed is the whole secret.
Result<OwnerKey> parse_owner_key(std::string_view text);

// The key as 64 lower-case hexadecimal digits, in a buffer that wipes itself: this is the
// secret in full.
SecretBuffer owner_key_hex(const OwnerKey& key);

// 12 upper-case hexadecimal digits that name the key without revealing it.
std::string owner_key_fingerprint(const OwnerKey& key);

// Seals the key under the device key for `server` and saves it. Errors: "Could not protect
// mailbox key", or the settings' own.
Status store_owner_key(OwnerKeySettings& settings, const SigningKey& device_key,
                       std::uint64_t server, const OwnerKey& key, RandomSource& random);

// The stored key of `server`, none when there is none. Errors: "Could not unlock the private
// mailbox key" (another device, another server's value, a damaged value), "Invalid mailbox
// key" (it opened but is neither a Random nor a Passphrase key), or the settings' own.
Result<std::optional<OwnerKey>> load_owner_key(OwnerKeySettings& settings,
                                               const SigningKey& device_key, std::uint64_t server);

}  // namespace qv
