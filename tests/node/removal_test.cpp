// A device that stops being a member loses its links, over real QUIC on loopback, even when it
// takes no notice of being told.
#include <gtest/gtest.h>

#include <memory>

#include "bare_peer.h"
#include "model/policy_actions.h"
#include "support/test_device.h"

namespace qv::test {
namespace {

bool confirmed_link_to(TestDevice& device, const PublicKey& peer, std::uint64_t server) {
  for (const auto& [id, link] : device.node().links()) {
    if (link.server_id == server && link.peer == peer && link.confirmed) return true;
  }
  return false;
}

TEST(RemovalTest, RemovedDeviceThatIgnoresItHearsNothingMoreFromAnyone) {
  auto opened_owner = TestDevice::open();
  auto opened_member = TestDevice::open();
  ASSERT_TRUE(opened_owner && opened_member);
  TestDevice& owner = **opened_owner;
  TestDevice& member = **opened_member;
  const std::uint64_t server = owner.create_server("Crew");
  owner.admit(member, server);
  member.dial(owner, server);
  ASSERT_TRUE(run_until({&owner, &member}, [&] {
    return owner.linked_to(member, server) && member.linked_to(owner, server);
  }));

  BarePeer removed;
  removed.join_as_member(owner, server);
  ASSERT_TRUE(run_until({&owner, &member}, [&] {
    return member.node().servers().at(server).is_member(removed.key());
  }));
  removed.dial(owner, server);
  removed.dial(member, server);
  ASSERT_TRUE(run_until({&owner, &member}, [&] {
    removed.poll();
    return removed.welcomed_by(owner) && removed.welcomed_by(member) &&
           confirmed_link_to(owner, removed.key(), server) &&
           confirmed_link_to(member, removed.key(), server);
  }));

  ASSERT_TRUE(owner.node().change_server(
      server, PolicyAction{PolicyAction::RemoveMember{removed.key(), false}}));
  const std::uint64_t revision = owner.node().servers().at(server).policy.policy.revision;
  // Both ends close their links once the notice is written; the member's copy of the notice
  // counts for nothing with the removed device, and it ignores the owner's too.
  ASSERT_TRUE(run_until({&owner, &member}, [&] {
    removed.poll();
    return removed.heard_from(owner).closed && removed.heard_from(member).closed;
  }));
  for (TestDevice* device : {&owner, &member}) {
    SCOPED_TRACE(device == &owner ? "owner" : "member");
    const auto& packets = removed.heard_from(*device).packets;
    ASSERT_FALSE(packets.empty());
    const auto* last = packets.back().as<ControlPacket::Removed>();
    ASSERT_NE(last, nullptr) << "the removal was not the last word";
    EXPECT_EQ(last->revision, revision);
    EXPECT_FALSE(confirmed_link_to(*device, removed.key(), server));
  }
}

}  // namespace
}  // namespace qv::test
