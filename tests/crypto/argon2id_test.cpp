/*
 * Checks argon2id_derive against two outside references, libsodium at run time and one fixed
 * answer. The other tests need no reference: the same inputs must repeat the key, a change to any
 * one input must change it, and unusable parameters must come back as an error result instead of a
 * key. Derived keys are 32-byte secret arrays, which the tests copy into plain Bytes so that they
 * can be compared and printed.
 */
#include "crypto/argon2id.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/hex.h"

namespace qv {
namespace {

Bytes bytes_of(const SecretArray<32>& key) { return Bytes(key.data(), key.data() + key.size()); }

// libsodium implements Argon2id independently but only with one lane; where our parameters
// coincide with its fixed choice, the two must agree.
TEST(Argon2id, OneLaneMatchesLibsodium) {
  // sodium_init() returns 1 if the library was already initialised in this process, so only a
  // negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  const ByteSpan password = as_bytes("correct horse battery staple");
  // crypto_pwhash takes no salt length and reads exactly 16 bytes, so this text has to decode to
  // 16.
  const Bytes salt = test::hex("000102030405060708090a0b0c0d0e0f");
  for (std::uint32_t t_cost : {1u, 3u}) {
    const auto ours = argon2id_derive(password, salt, t_cost, 256, 1);
    ASSERT_TRUE(ours.has_value()) << ours.error().message;
    Bytes theirs(32);
    // libsodium counts memory in bytes and argon2id_derive in KiB: 256 there is 256 * 1024 =
    // 262144 here.
    ASSERT_EQ(crypto_pwhash(theirs.data(), theirs.size(),
                            reinterpret_cast<const char*>(password.data()), password.size(),
                            salt.data(), t_cost, 256 * 1024, crypto_pwhash_ALG_ARGON2ID13),
              0);
    EXPECT_EQ(bytes_of(*ours), theirs) << "t_cost " << t_cost;
  }
}

// From the reference implementation's own tests: "password", "somesalt", t=2, 64 MiB, 1 lane.
TEST(Argon2id, KnownAnswer) {
  const auto key = argon2id_derive(as_bytes("password"), as_bytes("somesalt"), 2, 65536, 1);
  ASSERT_TRUE(key.has_value()) << key.error().message;
  EXPECT_EQ(to_hex(key->span()), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

TEST(Argon2id, EveryParameterChangesTheKey) {
  const ByteSpan password = as_bytes("passphrase");
  const ByteSpan salt = as_bytes("salt of sixteen!");
  // 512 KiB over 4 lanes leaves 128 KiB for each, well above Argon2's minimum.
  const Bytes base = bytes_of(argon2id_derive(password, salt, 2, 512, 4).value());
  EXPECT_EQ(bytes_of(argon2id_derive(password, salt, 2, 512, 4).value()), base);
  EXPECT_NE(bytes_of(argon2id_derive(password, salt, 2, 512, 1).value()), base);
  EXPECT_NE(bytes_of(argon2id_derive(password, salt, 3, 512, 4).value()), base);
  EXPECT_NE(bytes_of(argon2id_derive(password, salt, 2, 1024, 4).value()), base);
  EXPECT_NE(bytes_of(argon2id_derive(as_bytes("passphrasf"), salt, 2, 512, 4).value()), base);
  EXPECT_NE(bytes_of(argon2id_derive(password, as_bytes("salt of sixteen?"), 2, 512, 4).value()),
            base);
}

TEST(Argon2id, ProductParametersRun) {
  const auto first = argon2id_derive(as_bytes("passphrase"), as_bytes("sixteen byte salt"),
                                     kPassphraseTimeCost, kPassphraseMemoryKib, kPassphraseLanes);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_NE(bytes_of(*first), Bytes(32, 0));
}

TEST(Argon2id, RefusesUnusableParameters) {
  const ByteSpan password = as_bytes("passphrase");
  // "short" has 5 bytes, under Argon2's minimum of 8. "long enough" has 11, so the cases after
  // this one can fail only for their own bad parameter.
  EXPECT_FALSE(argon2id_derive(password, as_bytes("short"), 2, 512, 1).has_value());
  EXPECT_FALSE(argon2id_derive(password, as_bytes("long enough"), 0, 512, 1).has_value());
  EXPECT_FALSE(argon2id_derive(password, as_bytes("long enough"), 2, 512, 0).has_value());
  // libargon2 needs at least 8 KiB for every lane.
  EXPECT_FALSE(argon2id_derive(password, as_bytes("long enough"), 2, 16, 4).has_value());
}

}  // namespace
}  // namespace qv
