/*
 * Checks the request that management_token builds from a signing key, a signed policy and a
 * mailbox address: its counter, its boxes and its token.
 */
#include "mail/management_token.h"

#include <gtest/gtest.h>

#include "crypto/hash.h"
#include "mail_server_fixture.h"

namespace qv {
namespace {

using ManagementTokenTest = test::MailServerFixture;

TEST_F(ManagementTokenTest, RegistersEveryChannelWithKeysUnderTheRevision) {
  const auto manage = management_token(owner, newer, "https://mail.example.org");
  ASSERT_TRUE(manage) << manage.error().message;
  // The counter follows the policy's revision; the mailbox refuses an older policy's registration
  // after a newer one.
  EXPECT_EQ(manage->counter, 2u);
  // The voice channel has no keys, so the text channel is the only box.
  ASSERT_EQ(manage->boxes.size(), 1u);
  EXPECT_EQ(manage->boxes[0].mailbox_seed, keys().mailbox_seed);
  EXPECT_EQ(manage->boxes[0].verifier, *mailbox_verifier(keys()));
}

TEST_F(ManagementTokenTest, TheTokenIsPerDeviceServerAndMailbox) {
  const Bytes32 token = management_token(owner, newer, "https://mail.example.org")->token;
  EXPECT_EQ(management_token(owner, newer, "https://mail.example.org")->token, token);
  EXPECT_NE(management_token(owner, newer, "https://mail.example.net")->token, token);
  EXPECT_NE(management_token(alice, newer, "https://mail.example.org")->token, token);
  // Only the server id differs, and by one, so a changed token shows that the id takes part in the
  // derivation.
  SignedPolicy other_server = newer;
  other_server.policy.server_id = kServer + 1;
  EXPECT_NE(management_token(owner, other_server, "https://mail.example.org")->token, token);

  // The derivation as written out: seed, server id big-endian, the address's bytes.
  const SecretArray<32> seed = owner.seed();
  Bytes material(seed.data(), seed.data() + seed.size());
  // Shifts of 56, 48 and so on down to 0 append eight bytes, highest first, so the address starts
  // at offset 32 + 8 = 40.
  for (int shift = 56; shift >= 0; shift -= 8) material.push_back((kServer >> shift) & 0xFF);
  const std::string url = "https://mail.example.org";
  material.insert(material.end(), url.begin(), url.end());
  EXPECT_EQ(token, blake3_derive_key("quorveline mailbox management v2", material));
}

}  // namespace
}  // namespace qv
