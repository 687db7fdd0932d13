#include "backup/backup_key.h"

#include <gtest/gtest.h>

#include <string>

#include "backup/portable_profile.h"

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

}  // namespace
}  // namespace qv
