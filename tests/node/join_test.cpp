// Joining with an invitation, the mesh of members, and owner changes reaching everyone, over
// real QUIC on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/test_device.h"

namespace qv::test {
namespace {

// Returns null when opening fails; the failure is recorded but does not stop the test.
std::unique_ptr<TestDevice> open_device() {
  auto device = TestDevice::open();
  EXPECT_TRUE(device) << device.error().message;
  return device ? std::move(*device) : nullptr;
}

// Creating an invite returns only a status, so the code is read back from the node's last created
// invite. The default of five uses lets several devices join with one code.
std::string make_invite(TestDevice& owner, std::uint64_t server, std::uint16_t uses = 5) {
  Status made = owner.node().create_invite(server, uses, 1);
  EXPECT_TRUE(made) << made.error().message;
  const auto& invite = owner.node().last_created_invite();
  return invite ? invite->code : std::string();
}

// Empties the queue instead of stopping at a match: a notice that arrived before this call cannot
// be found by a later one.
bool holds_notice(TestDevice& device, const std::string& text) {
  bool found = false;
  while (auto notice = device.node().notices().pop()) found = found || *notice == text;
  return found;
}

// Links of `server` to `peer`, open or not: more than one means two devices dialled each other.
std::size_t links_to(TestDevice& device, const TestDevice& peer, std::uint64_t server) {
  const auto& links = device.node().links();
  return std::count_if(links.begin(), links.end(), [&](const auto& entry) {
    return entry.second.server_id == server && entry.second.peer == peer.key();
  });
}

// A server the device does not hold gives false, so this can be polled before a join is complete
// and after a removal.
bool is_member(TestDevice& device, std::uint64_t server, const TestDevice& who) {
  const auto& servers = device.node().servers();
  const auto found = servers.find(server);
  return found != servers.end() && found->second.is_member(who.key());
}

// Starts each test with an owner, its server and one member that has joined and is linked both
// ways. The invitation code is kept, so that further devices can join with it.
class JoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = open_device();
    first_ = open_device();
    ASSERT_TRUE(owner_ && first_);
    server_ = owner_->create_server("Crew");
    code_ = make_invite(*owner_, server_);
    // Success here means only that the attempt has started; membership and links come about during
    // the wait that follows.
    ASSERT_TRUE(first_->node().join_with_invite(code_));
    ASSERT_TRUE(run_until({owner_.get(), first_.get()}, [&] { return joined(*first_); }));
  }

  // Membership is read from the joiner's own copy, and the link is asked for on both sides, since
  // one end can see it before the other.
  bool joined(TestDevice& joiner) {
    return is_member(joiner, server_, joiner) && owner_->linked_to(joiner, server_) &&
           joiner.linked_to(*owner_, server_);
  }

  std::unique_ptr<TestDevice> owner_;
  std::unique_ptr<TestDevice> first_;
  std::uint64_t server_ = 0;
  std::string code_;
};

TEST_F(JoinTest, JoinerAndOwnerKnowEachOther) {
  EXPECT_TRUE(is_member(*owner_, server_, *first_));
  EXPECT_TRUE(is_member(*first_, server_, *owner_));
  EXPECT_EQ(owner_->node().servers().at(server_).cards.count(first_->key()), 1u);
  EXPECT_EQ(first_->node().servers().at(server_).cards.count(owner_->key()), 1u);
  EXPECT_FALSE(first_->node().join_pending());
  // Reported once: the first call hands the server over and the second finds nothing.
  EXPECT_EQ(first_->node().take_just_joined(), server_);
  EXPECT_EQ(first_->node().take_just_joined(), std::nullopt);
  // The joiner holds the owner's policy as the owner signed it, not a copy of its own making.
  EXPECT_EQ(first_->node().servers().at(server_).policy.policy,
            owner_->node().servers().at(server_).policy.policy);
  // Joining again with the same code, or with one's own, changes nothing.
  EXPECT_EQ(first_->node().join_with_invite(code_).error().message,
            "You are already in this server");
  EXPECT_EQ(owner_->node().join_with_invite(code_).error().message,
            "You are already in this server");
}

TEST_F(JoinTest, ThirdDeviceMakesAMeshWithoutDuplicateLinks) {
  auto second = open_device();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->node().join_with_invite(code_));
  ASSERT_TRUE(run_until({owner_.get(), first_.get(), second.get()}, [&] {
    return joined(*second) && first_->linked_to(*second, server_) &&
           second->linked_to(*first_, server_);
  }));
  // Past the tie-break's head start: the larger key must not have dialled as well.
  run_until({owner_.get(), first_.get(), second.get()}, [] { return false; },
            std::chrono::milliseconds(1800));
  EXPECT_EQ(links_to(*first_, *second, server_), 1u);
  EXPECT_EQ(links_to(*second, *first_, server_), 1u);
  EXPECT_EQ(links_to(*first_, *owner_, server_), 1u);
  EXPECT_EQ(links_to(*second, *owner_, server_), 1u);
  EXPECT_TRUE(is_member(*first_, server_, *second));
  EXPECT_EQ(first_->node().servers().at(server_).cards.count(second->key()), 1u);

  // Every kind of owner change reaches both members.
  Node& owner = owner_->node();
  ASSERT_TRUE(owner.change_server(server_, PolicyAction{PolicyAction::EditServer{"Renamed", 3}}));
  // The role is put first because the member change further down refers to it by its number, 77.
  Role role{77, "Pilots", 3, VIEW_CHANNELS};
  ASSERT_TRUE(owner.change_server(server_, PolicyAction{PolicyAction::PutRole{role}}));
  const Channel channel = Channel::make(ChannelKind::Text, "plans", 9, owner.random());
  ASSERT_TRUE(owner.change_server(server_, PolicyAction{PolicyAction::PutChannel{channel}}));
  ASSERT_TRUE(owner.change_server(
      server_, PolicyAction{PolicyAction::SetMemberRoles{second->key(), {77}}}));
  // A reference to the owner's policy after all four changes, so the members compare equal only
  // once they have the last of them.
  const Policy& expected = owner.servers().at(server_).policy.policy;
  ASSERT_TRUE(run_until({owner_.get(), first_.get(), second.get()}, [&] {
    return first_->node().servers().at(server_).policy.policy == expected &&
           second->node().servers().at(server_).policy.policy == expected;
  }));
  EXPECT_EQ(expected.name, "Renamed");
  EXPECT_NE(second->node().servers().at(server_).policy.channel_record(channel.id), nullptr);
}

TEST_F(JoinTest, BannedDeviceForgetsTheServerAndCannotComeBack) {
  ASSERT_TRUE(owner_->node().change_server(
      server_, PolicyAction{PolicyAction::RemoveMember{first_->key(), /*ban=*/true}}));
  // The device drops the server as a whole, so the wait looks for an empty map; at() would throw
  // once the entry is gone.
  ASSERT_TRUE(run_until({owner_.get(), first_.get()},
                        [&] { return first_->node().servers().empty(); }));
  EXPECT_TRUE(holds_notice(*first_, "The server owner removed this device"));
  // A fresh code does not undo a ban.
  const std::string fresh = make_invite(*owner_, server_);
  // Starting the join succeeds even so; the refusal comes later, as a notice, once the attempt has
  // ended.
  ASSERT_TRUE(first_->node().join_with_invite(fresh));
  ASSERT_TRUE(run_until({owner_.get(), first_.get()},
                        [&] { return !first_->node().join_pending(); }));
  EXPECT_TRUE(holds_notice(*first_, "You are banned from this server"));
  EXPECT_TRUE(first_->node().servers().empty());
  EXPECT_FALSE(is_member(*owner_, server_, *first_));
}

TEST_F(JoinTest, MemberWhoLeavesIsGoneFromEveryCopy) {
  auto second = open_device();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->node().join_with_invite(code_));
  // The wait includes first learning of second. Without that, the later check that second is gone
  // from first's copy could pass before it was ever there.
  ASSERT_TRUE(run_until({owner_.get(), first_.get(), second.get()},
                        [&] { return joined(*second) && is_member(*first_, server_, *second); }));
  ASSERT_TRUE(second->node().change_server(server_, PolicyAction{PolicyAction::Leave{}}));
  ASSERT_TRUE(run_until({owner_.get(), first_.get(), second.get()}, [&] {
    return second->node().servers().empty() && !is_member(*owner_, server_, *second) &&
           !is_member(*first_, server_, *second);
  }));
  // The card goes with the membership, so first keeps no profile of the former member.
  EXPECT_EQ(first_->node().servers().at(server_).cards.count(second->key()), 0u);
}

TEST_F(JoinTest, VoicePresenceReachesOnlyThoseWhoSeeTheChannel) {
  auto second = open_device();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->node().join_with_invite(code_));
  ASSERT_TRUE(run_until({owner_.get(), first_.get(), second.get()}, [&] {
    return joined(*second) && first_->linked_to(*second, server_) &&
           second->linked_to(*first_, server_);
  }));
  Channel booth = Channel::make(ChannelKind::Voice, "booth", 20, owner_->node().random());
  booth.hidden = true;
  // The channel is hidden and second is not on its list, so second is the one member who must not
  // learn where first sits.
  booth.members = {owner_->key(), first_->key()};
  ASSERT_TRUE(owner_->node().change_server(server_, PolicyAction{PolicyAction::PutChannel{booth}}));
  ASSERT_TRUE(run_until({owner_.get(), first_.get(), second.get()}, [&] {
    // Only first is waited for, since it is the one about to sit in the channel.
    return first_->node().servers().at(server_).policy.channel_record(booth.id) != nullptr;
  }));

  ASSERT_TRUE(first_->node().join_voice(VoiceSeat{server_, booth.id}));
  // Muting gives second something to hear: its copy showing the mute proves that first's presence
  // arrived, so the missing channel cannot be mistaken for a presence still on its way.
  first_->node().set_mute_deafen(true, false);
  const auto seen_by = [&](TestDevice& device) -> std::optional<Presence> {
    const auto& presences = device.node().servers().at(server_).presences;
    const auto found = presences.find(first_->key());
    if (found == presences.end()) return std::nullopt;
    return found->second;
  };
  ASSERT_TRUE(run_until({owner_.get(), first_.get(), second.get()}, [&] {
    const auto at_owner = seen_by(*owner_);
    const auto at_second = seen_by(*second);
    return at_owner && at_owner->voice_channel == booth.id && at_owner->muted && at_second &&
           at_second->muted;
  }));
  // The member who may not see the booth hears that the user is muted, not where it sits.
  run_until({owner_.get(), first_.get(), second.get()}, [] { return false; },
            std::chrono::milliseconds(300));
  EXPECT_EQ(seen_by(*second)->voice_channel, std::nullopt);
}

TEST_F(JoinTest, SavedProfileReachesThePeers) {
  Profile profile = first_->node().profile();
  profile.display_name = "Renamed joiner";
  ASSERT_TRUE(first_->node().save_profile(profile, std::nullopt));
  EXPECT_TRUE(run_until({owner_.get(), first_.get()}, [&] {
    return owner_->node().servers().at(server_).cards.at(first_->key()).card.profile.display_name ==
           "Renamed joiner";
  }));
}

// Two members that learn of each other at once: the node clocks stand still unless a test
// moves them, so each maintenance pass (and with it the dial sweep) runs exactly when asked.
TEST(DialSweepTest, SmallerKeyDialsFirstAndLargerOnlyAfterItsHeadStart) {
  // Both members start at the real time, which keeps them close to the owner, who is opened
  // without a manual clock.
  const std::int64_t now = system_clock().now_ms();
  // Declared ahead of the devices that are given pointers to them: locals are destroyed in reverse
  // order, so the clocks outlive their users. Each member has its own, so one can be moved while
  // the other stands still.
  ManualClock clocks[2] = {ManualClock(now), ManualClock(now)};
  auto owner = open_device();
  std::unique_ptr<TestDevice> members[2];
  for (int i = 0; i < 2; ++i) {
    TestDeviceOptions options;
    options.clock = &clocks[i];
    auto opened = TestDevice::open(options);
    ASSERT_TRUE(opened) << opened.error().message;
    members[i] = std::move(*opened);
  }
  const std::uint64_t server = owner->create_server("Crew");
  const std::string code = make_invite(*owner, server);
  for (auto& member : members) ASSERT_TRUE(member->node().join_with_invite(code));
  const auto knows = [&](TestDevice& device, const TestDevice& other) {
    const auto& servers = device.node().servers();
    return servers.count(server) != 0 && servers.at(server).cards.count(other.key()) != 0;
  };
  ASSERT_TRUE(run_until({owner.get(), members[0].get(), members[1].get()}, [&] {
    return knows(*members[0], *members[1]) && knows(*members[1], *members[0]);
  }));
  // Either member may turn out to have the larger key, so the roles are assigned by comparison and
  // not by index.
  const int larger = members[0]->key() < members[1]->key() ? 1 : 0;
  TestDevice& big = *members[larger];
  TestDevice& small = *members[1 - larger];
  const auto linked = [&] { return big.linked_to(small, server) && small.linked_to(big, server); };
  // Stops as soon as the two are linked and tells whether they were, so a false result means the
  // whole time passed without a link.
  const auto run_for = [&](std::chrono::milliseconds time) {
    return run_until({owner.get(), &big, &small}, linked, time);
  };
  // Knowing each other is not enough to dial: neither clock has moved, so no sweep has been due
  // yet.
  ASSERT_EQ(links_to(big, small, server), 0u);

  // The larger key gives the smaller one its head start...
  clocks[larger].advance(std::chrono::milliseconds(300));
  EXPECT_FALSE(run_for(std::chrono::milliseconds(400)));
  EXPECT_EQ(links_to(big, small, server), 0u);
  // ...and dials once it is over with no link in sight.
  clocks[larger].advance(std::chrono::milliseconds(1300));
  // The larger key's clock now stands 300 + 1300 = 1600 ms past its start, while the smaller one's
  // has not moved; the link can only be the larger key's doing.
  ASSERT_TRUE(run_for(std::chrono::seconds(5)));
  // The smaller key, passing by later, finds the link and leaves it alone.
  clocks[1 - larger].advance(std::chrono::milliseconds(300));
  // Waits on a condition that is never met, to give a second dial time to show up.
  run_until({owner.get(), &big, &small}, [] { return false; }, std::chrono::milliseconds(400));
  EXPECT_EQ(links_to(big, small, server), 1u);
  EXPECT_EQ(links_to(small, big, server), 1u);
}

TEST(ProfileTest, UnroutablePublicAddressIsRefusedAndNothingStored) {
  auto device = open_device();
  ASSERT_TRUE(device);
  const Profile before = device->node().profile();
  Profile changed = before;
  // A valid change that goes with a bad address: the refusal has to cover both, so the new name
  // must not be saved either.
  changed.display_name = "Someone else";
  // One row each for the unspecified address, port 0, an IPv4 multicast group and an IPv6
  // multicast address.
  const SocketAddress unroutable[] = {SocketAddress::v4({0, 0, 0, 0}, 4000),
                                      SocketAddress::v4({10, 0, 0, 1}, 0),
                                      SocketAddress::v4({239, 1, 2, 3}, 4000),
                                      SocketAddress::v6({0xff, 0x02}, 4000)};
  for (const SocketAddress& address : unroutable) {
    EXPECT_EQ(device->node().save_profile(changed, address).error().message,
              "Use a routable IP and port")
        << format_socket_address(address);
  }
  // Reopening shows what was stored, where a look at the running node could show only what it
  // holds in memory.
  ASSERT_TRUE(device->restart());
  EXPECT_EQ(device->node().profile(), before);
  EXPECT_EQ(device->node().public_address(), std::nullopt);

  // A loopback address passes as routable here, unlike those above.
  const SocketAddress routable = SocketAddress::v4({127, 0, 0, 2}, 4000);
  ASSERT_TRUE(device->node().save_profile(changed, routable));
  ASSERT_TRUE(device->restart());
  EXPECT_EQ(device->node().profile().display_name, "Someone else");
  EXPECT_EQ(device->node().public_address(), routable);
  // The public address comes ahead of any others the device lists for itself.
  EXPECT_EQ(device->node().own_addresses().front(), routable);
}

}  // namespace
}  // namespace qv::test
