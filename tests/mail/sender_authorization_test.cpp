#include "mail/sender_authorization.h"

#include <gtest/gtest.h>

#include "mail_server_fixture.h"

namespace qv {
namespace {

using test::error_of;

using SenderAuthorizationTest = test::MailServerFixture;

TEST_F(SenderAuthorizationTest, TheProofNamesTheAuthorsLeafInTheSignedSet) {
  const SenderProof proof = *authorize_sender(keys(), newer, message_by(bob, "hi"));
  const Member& member = newer.policy.members.at(bob.public_key());
  EXPECT_EQ(proof.senders, *keys().sender_set);
  EXPECT_EQ(proof.value, static_cast<std::uint64_t>(member.timeout_until));
  EXPECT_EQ(proof.permissions & MODERATE, MODERATE);
  EXPECT_EQ(proof.permissions & ~CHANNEL_PERMISSIONS, 0u);
  EXPECT_EQ(proof.path.size(), 2u);  // three members: two levels
}

TEST_F(SenderAuthorizationTest, RefusesWhatNoReaderWouldAccept) {
  Entry elsewhere = message_by(alice, "hi");
  elsewhere.channel_id = 999;
  EXPECT_EQ(error_of(authorize_sender(keys(), newer, elsewhere)), "Unknown channel");

  // Alice's entry against revision 1's policy with Bob's entry: Bob is no member there.
  const Entry by_bob = message_by(bob, "hi");
  EXPECT_EQ(error_of(authorize_sender(keys(), local, by_bob)), "Unknown sender");

  ChannelCredential without_set = keys();
  without_set.sender_set.reset();
  EXPECT_EQ(error_of(authorize_sender(without_set, newer, message_by(alice, "hi"))),
            "Missing sender authorization");

  // The channel's keys as they were in revision 1: their sender set is of another revision
  // and does not count Bob among the senders.
  const ChannelCredential& stale = *local.channel_record(kGeneral)->credential;
  EXPECT_EQ(error_of(authorize_sender(stale, newer, message_by(alice, "hi"))),
            "The server changed. Send again");
  EXPECT_EQ(error_of(authorize_sender(stale, newer, by_bob)), "The server changed. Send again");
}

}  // namespace
}  // namespace qv
