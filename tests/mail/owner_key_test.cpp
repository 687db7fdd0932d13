/*
 * Pins down how owner keys are made, typed, shown and kept on a device. The first tests work on
 * keys alone, from hex text or a passphrase. The StoredOwnerKeyTest group seals keys with
 * store_owner_key and reads them back with load_owner_key, mostly through MemorySettings, so that
 * a test can inspect, damage or replace the sealed value between the two calls. Expected values
 * are recomputed here from the crypto primitives, so a changed label, byte order or layout makes a
 * test fail.
 */
#include "mail/owner_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>

#include "crypto/aead.h"
#include "crypto/argon2id.h"
#include "crypto/hash.h"
#include "mail/store_owner_keys.h"
#include "store/settings.h"
#include "support/seeded_random.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

Bytes bytes_of(const SecretArray<32>& key) { return Bytes(key.data(), key.data() + key.size()); }

// Sets the fields directly, so nothing here checks the bytes for weakness or the salt against the
// kind.
OwnerKey key_of(const Bytes32& bytes, OwnerKeyKind kind = OwnerKeyKind::Random,
                OwnerKeySalt salt = {}) {
  OwnerKey owner;
  owner.kind = kind;
  owner.key = SecretArray<32>(bytes);
  owner.salt = salt;
  return owner;
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The settings table of a profile, reduced to what owner keys need.
class MemorySettings final : public OwnerKeySettings {
 public:
  // A server with no entry is a success holding an empty optional, not an error; load_owner_key
  // has to keep the two apart.
  Result<std::optional<WrappedOwnerKey>> load_wrapped_owner_key(std::uint64_t server) override {
    if (failure) return tl::unexpected(*failure);
    const auto it = values.find(server);
    if (it == values.end()) return std::optional<WrappedOwnerKey>();
    return std::optional<WrappedOwnerKey>(it->second);
  }
  Status save_wrapped_owner_key(std::uint64_t server, const WrappedOwnerKey& value) override {
    if (failure) return tl::unexpected(*failure);
    // Replaces any earlier value for the server.
    values[server] = value;
    return ok();
  }

  std::map<std::uint64_t, WrappedOwnerKey> values;
  // While set, both calls return this error and leave the map as it was.
  std::optional<Error> failure;
};

TEST(OwnerKey, HexFormAndFingerprint) {
  Bytes32 bytes;
  // Multiples of 9 modulo 256 differ at all 32 positions, so a swapped or lost byte shows up.
  // Index 28 gives 252 (fc), and index 29 gives 261, which wraps to 05.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 9);
  const OwnerKey owner = key_of(bytes);

  const SecretBuffer hex = owner_key_hex(owner);
  EXPECT_EQ(as_chars(hex.span()),
            std::string_view("0009121b242d363f48515a636c757e87"
                             "9099a2abb4bdc6cfd8e1eaf3fc050e17"));
  const auto parsed = parse_owner_key(as_chars(hex.span()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->key.array(), bytes);

  // The fingerprint is the first 12 hex digits, or six bytes, of a hash over a labelled derivation
  // of the key, so it does not show digits of the key itself.
  std::string expected = to_hex(blake3_hash(
      blake3_derive_key("Quorveline owner key fingerprint v1", bytes))).substr(0, 12);
  std::transform(expected.begin(), expected.end(), expected.begin(), ::toupper);
  const std::string fingerprint = owner_key_fingerprint(owner);
  EXPECT_EQ(fingerprint, expected);
  ASSERT_EQ(fingerprint.size(), 12u);
  EXPECT_TRUE(std::all_of(fingerprint.begin(), fingerprint.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }))
      << fingerprint;
  // The salt is not part of the key: a passphrase key shows the fingerprint of its 32 bytes.
  EXPECT_EQ(owner_key_fingerprint(key_of(bytes, OwnerKeyKind::Passphrase, {7})), fingerprint);
}

TEST(OwnerKey, RandomKeysComeFromTheGivenSource) {
  SeededRandom random(filled(5));
  // A second source with the same seed predicts what the first hands out. The match below also
  // shows that the key is the first 32 bytes drawn.
  SeededRandom same(filled(5));
  Bytes32 expected;
  same.fill(expected);
  const OwnerKey owner = new_random_owner_key(random);
  EXPECT_EQ(owner.kind, OwnerKeyKind::Random);
  EXPECT_EQ(owner.key.array(), expected);
  EXPECT_EQ(owner.salt, OwnerKeySalt{});
}

TEST(OwnerKey, ParsingTypedKeys) {
  // The second group of sixteen digits is in upper case, so the accepted rows also show that
  // letter case does not matter.
  const std::string digits = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
  Bytes32 expected;
  for (std::size_t i = 0; i < 32; ++i) {
    static constexpr std::uint8_t kPattern[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    expected[i] = kPattern[i % 8];
  }
  const std::string hex_error = "Enter a 256-bit key as 64 hexadecimal characters";
  const std::string weak_error = "Use a random key or choose a passphrase";
  // Several refused texts are exactly 64 characters long, such as 32 digits, a space and 31
  // digits, or 0x and 62 digits, so checking the length alone would not be enough. The weak rows
  // are well-formed hex whose 32 bytes are all equal: aB repeated 32 times is the byte 0xAB
  // throughout.
  const struct {
    std::string text;
    std::string error;  // empty: parses to `expected`
  } cases[] = {
      {digits, ""},
      {"  " + digits + "\n", ""},
      {"\u3000\u00A0\t" + digits + "\u2029", ""},  // white space beyond ASCII is trimmed too
      {digits.substr(1), hex_error},
      {digits + "0", hex_error},
      {digits.substr(0, 32) + " " + digits.substr(32, 31), hex_error},
      {"0x" + digits.substr(2), hex_error},
      {digits.substr(0, 63) + "g", hex_error},
      {"", hex_error},
      {"   ", hex_error},
      {"\u200B" + digits, hex_error},  // a zero-width space is not white space
      {digits.substr(0, 62) + "\xC3", hex_error},
      {repeat("0", 64), weak_error},
      {repeat("f", 64), weak_error},
      {" " + repeat("aB", 32) + " ", weak_error},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_owner_key(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
      // Typed hex has no room for a salt, so the parsed key is of the Random kind even if its
      // digits came from a passphrase key.
      EXPECT_EQ(parsed->kind, OwnerKeyKind::Random);
      EXPECT_EQ(parsed->key.array(), expected) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message, c.error) << c.text;
    }
  }
}

TEST(OwnerKey, PassphraseLengthRule) {
  const std::string two_byte = "\u00E9";      // é
  const std::string four_byte = "\U0001F511";  // a key emoji
  // Both limits are inclusive and count characters. The two-byte rows probe the lower limit and
  // the four-byte rows the upper one, where counting bytes would give the opposite verdict.
  const struct {
    std::string passphrase;
    bool accepted;
  } cases[] = {
      {repeat("a", 15), false},
      {repeat("a", 16), true},
      {repeat(two_byte, 15), false},  // 30 bytes, but only 15 characters
      {repeat(two_byte, 16), true},
      {repeat("a", 256), true},
      {repeat("a", 257), false},
      {repeat(four_byte, 256), true},  // 1,024 bytes
      {repeat(four_byte, 257), false},
      {"", false},
      {repeat("a", 20) + "\xFF", false},  // not UTF-8, so its characters cannot be counted
  };
  for (const auto& c : cases) {
    const Status status = check_passphrase(c.passphrase);
    EXPECT_EQ(status.has_value(), c.accepted) << c.passphrase.size() << " bytes";
    // Accepted passphrases stop here; going on would run the costly derivation for each of them.
    if (c.accepted) continue;
    EXPECT_EQ(status.error().message, "Choose a passphrase of 16–256 characters");
    // Refused before any hashing, by every way in.
    EXPECT_EQ(derive_passphrase_key(c.passphrase, {}).error(), status.error());
    SeededRandom random(filled(1));
    EXPECT_EQ(new_passphrase_owner_key(c.passphrase, random).error(), status.error());
  }
}

// The one test that pays for the full Argon2id cost (three runs).
TEST(OwnerKey, PassphraseKeysAreArgon2idOverPassphraseAndSalt) {
  const std::string passphrase = "correct horse battery staple";
  SeededRandom random(filled(2));
  SeededRandom same(filled(2));
  OwnerKeySalt salt;
  // This predicts the salt, which has to be the first thing drawn from the random source.
  same.fill(salt);

  const auto owner = new_passphrase_owner_key(passphrase, random);
  ASSERT_TRUE(owner) << owner.error().message;
  EXPECT_EQ(owner->kind, OwnerKeyKind::Passphrase);
  EXPECT_EQ(owner->salt, salt);
  // The cost settings are part of what a passphrase means: with other values, the same passphrase
  // and salt would give a different key.
  const auto reference = argon2id_derive(as_bytes(passphrase), salt, 3, 65536, 4);
  ASSERT_TRUE(reference);
  EXPECT_EQ(bytes_of(owner->key), bytes_of(*reference));

  OwnerKeySalt other_salt = salt;
  // A single flipped bit is enough to show that the salt reaches the derivation.
  other_salt[0] ^= 1;
  const auto other = derive_passphrase_key(passphrase, other_salt);
  ASSERT_TRUE(other);
  EXPECT_NE(bytes_of(*other), bytes_of(owner->key));
}

class StoredOwnerKeyTest : public ::testing::Test {
 protected:
  // Its eight bytes all differ, so a wrong byte order in the associated data cannot go unnoticed.
  static constexpr std::uint64_t kServer = 0x0102030405060708;

  // What the stored value must open to: XChaCha20-Poly1305 under the labelled derivation of
  // the device seed, with the server as eight big-endian bytes of associated data.
  Result<Bytes> open_by_hand(const WrappedOwnerKey& wrapped, std::uint64_t server) const {
    const Bytes32 key =
        blake3_derive_key("Quorveline local owner key wrapping v1", device_.seed().span());
    Bytes associated(8);
    // For kServer, i = 0 shifts by 56 and gives 0x01, and i = 7 shifts by 0 and gives 0x08.
    for (int i = 0; i < 8; ++i) associated[i] = static_cast<std::uint8_t>(server >> (56 - 8 * i));
    return aead_open(key, wrapped.nonce, associated, wrapped.sealed);
  }

  // Has to stay above device_, whose initializer draws from it: members are initialized in the
  // order of their declaration.
  SeededRandom random_{filled(3)};
  SigningKey device_ = SigningKey::generate(random_);
  MemorySettings settings_;
};

TEST_F(StoredOwnerKeyTest, RoundTripOfBothKinds) {
  OwnerKeySalt salt;
  salt.fill(0x5A);
  const OwnerKey random_key = key_of(filled(0x11));
  const OwnerKey passphrase_key = key_of(filled(0x22), OwnerKeyKind::Passphrase, salt);

  // Both kinds go under the same server, so the second pass also shows that a store replaces the
  // earlier value.
  for (const OwnerKey* owner : {&random_key, &passphrase_key}) {
    ASSERT_TRUE(store_owner_key(settings_, device_, kServer, *owner, random_));
    const WrappedOwnerKey& stored = settings_.values.at(kServer);
    // The plaintext carries no mark of the kind: it is the bare key for a random key, and the key
    // followed by its salt for a passphrase key.
    Bytes plaintext(owner->key.data(), owner->key.data() + 32);
    if (owner->kind == OwnerKeyKind::Passphrase) plaintext.insert(plaintext.end(), salt.begin(), salt.end());
    EXPECT_EQ(open_by_hand(stored, kServer), plaintext);

    const auto loaded = load_owner_key(settings_, device_, kServer);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->kind, owner->kind);
    EXPECT_EQ((*loaded)->key.array(), owner->key.array());
    EXPECT_EQ((*loaded)->salt, owner->salt);
  }

  // Each store draws a new nonce.
  const Bytes24 before = settings_.values.at(kServer).nonce;
  ASSERT_TRUE(store_owner_key(settings_, device_, kServer, random_key, random_));
  // The wrapping key depends only on the device seed, so a repeated nonce would encrypt two values
  // with the same keystream.
  EXPECT_NE(settings_.values.at(kServer).nonce, before);
}

TEST_F(StoredOwnerKeyTest, NothingStoredIsNoKey) {
  const auto loaded = load_owner_key(settings_, device_, kServer);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(StoredOwnerKeyTest, ValuesThatDoNotOpen) {
  ASSERT_TRUE(store_owner_key(settings_, device_, kServer, key_of(filled(0x11)), random_));
  const WrappedOwnerKey good = settings_.values.at(kServer);
  const SigningKey other_device = SigningKey::generate(random_);

  const std::string unlock = "Could not unlock the private mailbox key";
  // The first two rows leave the value intact. The server id is bound as associated data and the
  // device seed gives the key, so a change of either one fails authentication. Fifteen bytes are
  // less than the 16-byte Poly1305 tag, and this has to end in the same error as a wrong tag.
  const struct {
    const char* what;
    std::function<void(WrappedOwnerKey&)> damage;
    std::uint64_t server;
    const SigningKey* device;
  } cases[] = {
      {"copied to another server", [](WrappedOwnerKey&) {}, kServer + 1, &device_},
      {"another device", [](WrappedOwnerKey&) {}, kServer, &other_device},
      {"sealed byte flipped", [](WrappedOwnerKey& w) { w.sealed[3] ^= 1; }, kServer, &device_},
      {"tag byte flipped", [](WrappedOwnerKey& w) { w.sealed.back() ^= 1; }, kServer, &device_},
      {"nonce changed", [](WrappedOwnerKey& w) { w.nonce[0] ^= 1; }, kServer, &device_},
      {"shorter than a tag", [](WrappedOwnerKey& w) { w.sealed.resize(15); }, kServer, &device_},
      {"empty", [](WrappedOwnerKey& w) { w.sealed.clear(); }, kServer, &device_},
  };
  for (const auto& c : cases) {
    // Each row damages a fresh copy, so no damage carries over to the next one.
    WrappedOwnerKey value = good;
    c.damage(value);
    settings_.values[c.server] = value;
    const auto loaded = load_owner_key(settings_, *c.device, c.server);
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error().message, unlock) << c.what;
  }
}

TEST_F(StoredOwnerKeyTest, OpenedValuesOfAnotherLengthAreRefused) {
  const Bytes32 key =
      blake3_derive_key("Quorveline local owner key wrapping v1", device_.seed().span());
  // These are the bytes of kServer, highest first, so the seal is valid for this server.
  const Bytes associated = {1, 2, 3, 4, 5, 6, 7, 8};
  // The lengths leave out 32 and 48, the sizes without and with a salt, and include their direct
  // neighbours. Since each value does open, the error is about the key and not about unlocking.
  for (const std::size_t length : {0, 31, 33, 47, 49, 64}) {
    WrappedOwnerKey value;
    value.nonce.fill(0x44);
    value.sealed = aead_seal(key, value.nonce, associated, Bytes(length, 0x66));
    settings_.values[kServer] = value;
    const auto loaded = load_owner_key(settings_, device_, kServer);
    ASSERT_FALSE(loaded) << length;
    EXPECT_EQ(loaded.error().message, "Invalid mailbox key") << length;
  }
}

// A value in the profile that is no sealed key at all (cut inside its nonce or its length)
// cannot be unlocked either, and says so.
TEST_F(StoredOwnerKeyTest, StoredValuesThatDoNotDecodeCannotBeUnlocked) {
  // Locals are destroyed in reverse order, so the store goes away before the directory it lives
  // in.
  test::TempDir dir;
  auto store = Store::open(dir.path());
  ASSERT_TRUE(store) << store.error().message;
  StoreOwnerKeys keys(*store);
  const std::string key = setting_key::mail_owner(kServer);
  // Generic, because it is handed an integer, a string and a byte array in turn. It returns the
  // word "loaded" on success, so that a value wrongly accepted shows up in the comparison.
  auto unlock_error = [&](const auto& stored) {
    EXPECT_TRUE(store->set_setting(key, stored));
    const auto loaded = load_owner_key(keys, device_, kServer);
    return loaded ? std::string("loaded") : loaded.error().message;
  };
  const std::string unlock = "Could not unlock the private mailbox key";
  EXPECT_EQ(unlock_error(std::uint64_t{1}), unlock) << "one byte";
  EXPECT_EQ(unlock_error(std::string(20, 'x')), unlock) << "cut inside the nonce";
  // Stored as they are: a nonce, then a length that never ends.
  EXPECT_EQ(unlock_error(filled(0xff)), unlock) << "length never ends";
}

TEST_F(StoredOwnerKeyTest, SettingsErrorsPassThrough) {
  // Both calls have to return the table's own error unchanged. Turned into the unlock message, a
  // busy database would look like a key that cannot be opened.
  settings_.failure = Error{"The profile database is busy"};
  EXPECT_EQ(load_owner_key(settings_, device_, kServer).error(), *settings_.failure);
  EXPECT_EQ(store_owner_key(settings_, device_, kServer, key_of(filled(0x11)), random_).error(),
            *settings_.failure);
}

}  // namespace
}  // namespace qv
