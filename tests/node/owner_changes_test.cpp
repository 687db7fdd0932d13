/*
 * Checks how a node changes, stores and gives up a server, both as the owner who signs each policy
 * and as a member who has to ask. A test picks the role with start_owner or start_member_of,
 * attaches links, hands in packets with receive and calls step() before it looks at the effect.
 * Results show in the node's live state, in the stored server list and in the packets recorded on
 * a link. Reading the recorded packets also empties them, so a bare sent() ahead of an action
 * discards what the link's set-up produced and the later counts cover that action alone.
 */
#include <gtest/gtest.h>

#include "mail/store_owner_keys.h"
#include "node_fixture.h"
#include "store/servers.h"
#include "store/settings.h"

namespace qv::test {
namespace {

class OwnerChangesTest : public NodeFixture {};

TEST_F(OwnerChangesTest, NewServerNamesTheMailboxAndKeepsItsKey) {
  start_owner();
  const ServerState& state = node_->servers().at(server_);
  EXPECT_EQ(state.policy.policy.name, "Test crew");
  EXPECT_EQ(state.policy.policy.mailbox_url, std::string(kTestMailbox));
  EXPECT_TRUE(node_->is_owner(state));
  EXPECT_EQ(state.cards.count(node_->device_public_key()), 1u);
  StoreOwnerKeys keys(node_->store());
  // Loaded through a new StoreOwnerKeys over the node's store, so this holds only if creating the
  // server wrote the key there and this device's key can get it back.
  EXPECT_TRUE(load_owner_key(keys, node_->device_key(), server_).value());
  ASSERT_EQ(node_->mailbox_status().count(server_), 1u);
  // Creation does not wait for the mailbox: the server is already in servers() while its
  // registration is still open.
  EXPECT_TRUE(node_->mailbox_status().at(server_).registration_pending);
  EXPECT_EQ(node_->awaiting_servers().count(server_), 1u);
}

// The owner's change is signed at once, stored, and told to each connected device as that
// device may see it: members get the new policy, a device that was removed gets Removed.
TEST_F(OwnerChangesTest, OwnersChangeIsStoredAndHandedToTheMembersLinks) {
  start_owner();
  const PeerDevice stays(0x41);
  const PeerDevice leaves(0x42);
  admit(stays);
  admit(leaves);
  auto stays_link = accept_link(7, stays);
  auto leaves_link = accept_link(8, leaves);
  ASSERT_EQ(node_->connected_peers(server_), 2u);
  stays_link->sent();
  leaves_link->sent();

  // Taken before the change, because policy() afterwards gives the new state. One action raises
  // the revision by exactly one, and the Removed notice below must carry that same number.
  const std::uint64_t before = policy().policy.revision;
  ASSERT_TRUE(node_->change_server(
      server_, PolicyAction{PolicyAction::RemoveMember{leaves.public_key(), false}}));
  EXPECT_EQ(policy().policy.revision, before + 1);
  EXPECT_FALSE(policy().policy.members.count(leaves.public_key()));
  auto stored = servers(node_->store());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->front(), policy());

  const auto policies = stays_link->sent_of<ControlPacket::Policy>();
  ASSERT_EQ(policies.size(), 1u);
  // A member is sent the policy as channel_grants_for prepares it for that member's key, so the
  // comparison is with that form and not with the owner's own copy.
  EXPECT_EQ(policies[0].policy, channel_grants_for(policy(), stays.public_key()));
  const auto removed = leaves_link->sent_of<ControlPacket::Removed>();
  ASSERT_EQ(removed.size(), 1u);
  // The notice names the revision that dropped the device, not the one before it; a member rejects
  // a removal that is no newer than the policy it holds.
  EXPECT_EQ(removed[0].revision, before + 1);
  EXPECT_EQ(node_->servers().at(server_).cards.count(leaves.public_key()), 0u);
  // The removed device's link goes once the notice is queued; the member's stays.
  EXPECT_EQ(node_->links().count(8), 0u);
  EXPECT_EQ(node_->links().count(7), 1u);
}

TEST_F(OwnerChangesTest, MemberActionReachesTheOwnerOverALink) {
  start_owner();
  const PeerDevice member(0x43);
  admit(member);
  auto link = accept_link(9, member);
  link->sent();
  // A member without Manage server asks; the owner refuses in the member's name.
  receive(9, ControlPacket::Action{PolicyAction{PolicyAction::EditServer{"Renamed", 2}}});
  node_->step();
  // The name start_owner gave is still there: a refused action changes nothing and costs one Error
  // packet to the asker.
  EXPECT_EQ(policy().policy.name, "Test crew");
  EXPECT_EQ(link->sent_of<ControlPacket::Error>().size(), 1u);

  // Leaving is the member's own right.
  receive(9, ControlPacket::Action{PolicyAction{PolicyAction::Leave{}}});
  node_->step();
  EXPECT_FALSE(policy().policy.members.count(member.public_key()));
}

TEST_F(OwnerChangesTest, ClearingTheMailboxIsRefused) {
  start_owner();
  auto change = node_->change_server(server_, PolicyAction{PolicyAction::SetMailbox{}});
  ASSERT_FALSE(change);
  EXPECT_EQ(change.error().message, "All servers use the Quorveline mailbox");
}

TEST_F(OwnerChangesTest, UnknownServerIsNotFound) {
  start_owner();
  // The node holds one server, so the next id is unknown to it. Both calls return the same type,
  // which a braced list in a range-for needs.
  for (auto result : {node_->change_server(server_ + 1, PolicyAction{PolicyAction::Leave{}}),
                      node_->forget_server(server_ + 1)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Server not found");
  }
  EXPECT_EQ(node_->owner_mailbox_key(server_ + 1).error().message, "Server not found");
}

TEST_F(OwnerChangesTest, MemberGetsNoOwnerKeyAndNeedsALinkToTheOwner) {
  const PeerDevice owner(0x44);
  start_member_of(owner);
  EXPECT_FALSE(node_->is_owner(node_->servers().at(server_)));
  EXPECT_FALSE(node_->mailbox_status().at(server_).registration_pending);

  auto key = node_->owner_mailbox_key(server_);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message, "Only the owner has the private mailbox key");

  const PolicyAction rename{PolicyAction::EditServer{"Ours now", 1}};
  auto alone = node_->change_server(server_, rename);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message, "Connect to the owner to make this change");

  auto link = dial_link(3, owner, owner_policy_);
  ASSERT_TRUE(node_->links().at(3).confirmed);
  link->sent();
  // For a member, success means that the request went out on the owner's link. Without that link
  // the same call failed above, and nothing was queued for later: one Action is sent, not two.
  ASSERT_TRUE(node_->change_server(server_, rename));
  const auto actions = link->sent_of<ControlPacket::Action>();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].action, rename);
  // Asked, not applied: only the owner signs.
  EXPECT_EQ(node_->servers().at(server_).policy.policy.name, "Their crew");
}

TEST_F(OwnerChangesTest, MemberTakesANewerPolicyFromTheOwner) {
  const PeerDevice owner(0x45);
  start_member_of(owner);
  auto link = dial_link(3, owner, owner_policy_);
  // Signed with the owner device's key outside the node under test, which sees the new policy only
  // when receive hands it in.
  const SignedPolicy next =
      owner_applies(owner, PolicyAction{PolicyAction::EditServer{"Renamed", 4}});
  receive(3, ControlPacket::Policy{channel_grants_for(next, node_->device_public_key())});
  node_->step();
  EXPECT_EQ(node_->servers().at(server_).policy.policy.name, "Renamed");
  auto stored = servers(node_->store());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->front().policy.name, "Renamed");
}

TEST_F(OwnerChangesTest, RemovalCountsOnlyFromTheOwnerWithANewerRevision) {
  const PeerDevice owner(0x46);
  start_member_of(owner);
  auto link = dial_link(3, owner, owner_policy_);
  link->sent();
  // The boundary for the two packets below: with the stored policy at revision r, Removed{r} is
  // answered with an error and the server stays, while Removed{r + 1} takes away the server, its
  // links and its stored record.
  const std::uint64_t revision = node_->servers().at(server_).policy.policy.revision;

  receive(3, ControlPacket::Removed{revision});
  node_->step();
  const auto errors = link->sent_of<ControlPacket::Error>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Unconfirmed removal");
  ASSERT_EQ(node_->servers().count(server_), 1u);

  receive(3, ControlPacket::Removed{revision + 1});
  node_->step();
  EXPECT_EQ(node_->servers().count(server_), 0u);
  EXPECT_TRUE(node_->links().empty());
  EXPECT_TRUE(servers(node_->store()).value().empty());
  EXPECT_EQ(node_->notices().pop(), "The server owner removed this device");
}

TEST_F(OwnerChangesTest, ForgettingAnOwnedServerGoesOnWhenTheMailboxCannotBeCleared) {
  start_owner();
  const PeerDevice member(0x47);
  admit(member);
  auto link = accept_link(4, member);
  // Set after the server exists, so the refusal meets the clearing of the mailbox during
  // forget_server.
  mail_->refusal = "Mailbox busy. Try again shortly";
  ASSERT_TRUE(node_->forget_server(server_));
  EXPECT_EQ(node_->servers().count(server_), 0u);
  EXPECT_TRUE(node_->links().empty());
  EXPECT_EQ(node_->mailbox_status().count(server_), 0u);
  EXPECT_TRUE(servers(node_->store()).value().empty());
  // The outer value() proves that the read worked; the false is then the missing setting. The
  // wrapped key must go even though the mailbox kept its data.
  EXPECT_FALSE(
      node_->store().get_setting<WrappedOwnerKey>(setting_key::mail_owner(server_)).value());
  // The mailbox's refusal reaches the user as a notice, since forget_server itself reports
  // success.
  EXPECT_EQ(node_->notices().pop(), std::string(kMailboxNotCleared));
}

}  // namespace
}  // namespace qv::test
