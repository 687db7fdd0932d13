#include "backup/backup_key.h"

#include <gtest/gtest.h>

#include <string>

#include "backup/portable_profile.h"
#include "mail/owner_key.h"

namespace qv {
namespace {

// Every backup and portable file already written was sealed under these keys: a derivation
// that gives other bytes for the same passphrase, salt and label opens none of them.
TEST(PassphraseStreamKeyTest, KeepsTheKeysOfFilesAlreadyWritten) {
  BackupSalt salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::string_view label;
    const char* key;
  };
  const Case cases[] = {
      {kBackupStreamKeyLabel, "64de70666ddaceae91c05385c2602d9155d91b900f3c632268c759091b488ade"},
      {kPortableProfileKeyLabel,
       "907ff44737909171e29cead757840ba263bb2444b1bc885dd7dab962329863a3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto key = passphrase_stream_key("correct horse battery staple", salt, c.label);
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(to_hex(key->array()), c.key);
  }
  auto refused = passphrase_stream_key("too short", salt, kBackupStreamKeyLabel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Choose a passphrase of 16–256 characters");
}

// The same derivation against values computed outside this program: the Argon2id step with the
// reference "argon2" tool (-id -t 3 -m 16 -p 4 -l 32), each label's step with "b3sum
// --derive-key". A salt of printable bytes, since the tool takes the salt as an argument.
TEST(PassphraseStreamKeyTest, MatchesAnIndependentDerivation) {
  BackupSalt salt;
  salt.fill('Z');
  const std::string_view stretched =
      "5cea1d57f950121fbc7a6d90279d7612482cf65ea98cacf40dc8c22b92f9461f";
  auto argon = derive_passphrase_key("correct horse battery staple", salt);
  ASSERT_TRUE(argon) << argon.error().message;
  EXPECT_EQ(to_hex(argon->array()), stretched);
  const struct {
    std::string_view label;
    const char* key;
  } cases[] = {
      {"Quorveline portable profile STREAM key v1",
       "d13ed7a01ebcd3b70ba3dba6af5f1bc1c40421b2d02716cb6855a95e8e342e38"},
      {"Quorveline portable signed log v1",
       "5037141b489c209b60bb24d147a76e5372d2c340cdb89eeae91c906925bd8413"},
  };
  EXPECT_EQ(kBackupStreamKeyLabel, cases[0].label);
  EXPECT_EQ(kPortableProfileKeyLabel, cases[1].label);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto key = passphrase_stream_key("correct horse battery staple", salt, c.label);
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(to_hex(key->array()), c.key);
  }
}

}  // namespace
}  // namespace qv
