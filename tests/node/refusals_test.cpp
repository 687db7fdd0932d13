// What the owner refuses, and what a joining or member device refuses to take, over real QUIC
// on loopback.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/policy_actions.h"
#include "store/invites.h"
#include "support/manual_clock.h"
#include "support/test_device.h"

namespace qv::test {
namespace {

// Returns null after recording a failure, because a function with a result cannot use ASSERT.
// Callers therefore check the pointer before they use it.
std::unique_ptr<TestDevice> open_device(Clock* clock = nullptr) {
  TestDeviceOptions options;
  options.clock = clock;
  auto device = TestDevice::open(options);
  EXPECT_TRUE(device) << device.error().message;
  return device ? std::move(*device) : nullptr;
}

// Makes an invitation that lasts one hour and returns its code, or an empty string if there is
// none. The code is read from last_created_invite, so it belongs to the call just made.
std::string make_invite(TestDevice& owner, std::uint64_t server, std::uint16_t uses) {
  Status made = owner.node().create_invite(server, uses, 1);
  EXPECT_TRUE(made) << made.error().message;
  const auto& invite = owner.node().last_created_invite();
  return invite ? invite->code : std::string();
}

std::vector<std::string> drain_notices(TestDevice& device) {
  std::vector<std::string> notices;
  while (auto notice = device.node().notices().pop()) notices.push_back(*notice);
  return notices;
}

// Empties the queue while searching, so a second call cannot find a notice that was waiting during
// the first.
bool holds_notice(TestDevice& device, const std::string& text) {
  const auto notices = drain_notices(device);
  return std::find(notices.begin(), notices.end(), text) != notices.end();
}

TEST(RefusalTest, StrangerWithoutTicketLearnsNothing) {
  auto owner = open_device();
  auto stranger = open_device();
  ASSERT_TRUE(owner && stranger);
  const std::uint64_t server = owner->create_server("Crew");
  // Needed for the wait below: both link lists are empty before the dial as well, so without a
  // rise in this counter the condition could hold before anything had happened.
  const std::uint64_t changes = stranger->node().change_counter();
  stranger->dial(*owner, server);
  // The owner refuses the link; the stranger sees it go (a dropped link counts as a change)
  // without a welcome.
  ASSERT_TRUE(run_until({owner.get(), stranger.get()}, [&] {
    return stranger->node().change_counter() > changes && stranger->node().links().empty() &&
           owner->node().links().empty();
  }));
  EXPECT_TRUE(stranger->node().servers().empty());
  EXPECT_EQ(owner->node().servers().at(server).cards.count(stranger->key()), 0u);
  // The one member is the owner's own device.
  EXPECT_EQ(owner->node().servers().at(server).policy.policy.members.size(), 1u);
}

// Each case leaves the code unusable in its own way before the joiner tries it.
TEST(RefusalTest, UnusableInvitationIsRefused) {
  struct Case {
    const char* name;
    // Runs after the code has been made and before the joiner uses it.
    std::function<void(TestDevice& owner, std::uint64_t server, ManualClock& clock)> spoil;
    std::uint16_t uses;
  };
  // Lives outside the lambda so that the device which spent the invitation stays open while the
  // next joiner tries the same code.
  std::unique_ptr<TestDevice> earlier;
  const Case cases[] = {
      {"spent", [&](TestDevice& owner, std::uint64_t server, ManualClock&) {
         earlier = open_device();
         const auto& code = owner.node().last_created_invite()->code;
         ASSERT_TRUE(earlier->node().join_with_invite(code));
         // The single use is spent once the owner lists the earlier device as a member, so the
         // case waits for that and not just for the join to start.
         ASSERT_TRUE(run_until({&owner, earlier.get()}, [&] {
           return owner.node().servers().at(server).is_member(earlier->key());
         }));
       }, 1},
      {"revoked", [](TestDevice& owner, std::uint64_t server, ManualClock&) {
         // Taken straight out of the owner's store, so the refusal depends on the owner looking
         // there when the joiner turns up.
         ASSERT_TRUE(delete_invites(owner.node().store(), server));
       }, 5},
      {"expired", [](TestDevice&, std::uint64_t, ManualClock& clock) {
         // Two hours, or 7,200,000 ms, forward against a lifetime of one hour. Only the owner runs
         // on this clock; the joiner still sees a valid code and asks, so the refusal has to come
         // from the owner.
         clock.set_now_ms(clock.now_ms() + 2 * 3'600'000);
       }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at the real time to agree with the joiner, which has no manual clock. Declared before
    // the owner so that it outlives the device holding a pointer to it.
    ManualClock clock(system_clock().now_ms());
    auto owner = open_device(&clock);
    auto joiner = open_device();
    ASSERT_TRUE(owner && joiner);
    const std::uint64_t server = owner->create_server("Crew");
    const std::string code = make_invite(*owner, server, c.uses);
    c.spoil(*owner, server, clock);
    ASSERT_TRUE(joiner->node().join_with_invite(code));
    // Waits for the join to end in any way; the checks below tell a refusal from a success.
    ASSERT_TRUE(run_until({owner.get(), joiner.get()},
                          [&] { return !joiner->node().join_pending(); }));
    EXPECT_TRUE(holds_notice(*joiner, std::string(kInviteUnusable)));
    EXPECT_TRUE(joiner->node().servers().empty());
    EXPECT_FALSE(owner->node().servers().at(server).is_member(joiner->key()));
    earlier.reset();
  }
}

TEST(RefusalTest, FifthSimultaneousJoinIsRefused) {
  auto owner = open_device();
  auto joiner = open_device();
  ASSERT_TRUE(owner && joiner);
  std::vector<std::string> codes;
  for (int i = 0; i < 5; ++i) {
    // A new server for each code, so the fifth is refused for the number of open joins and not for
    // naming a server already being joined.
    codes.push_back(make_invite(*owner, owner->create_server("Crew " + std::to_string(i)), 1));
  }
  // The joiner does not tick, so none of its joins can end.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(joiner->node().join_with_invite(codes[i]));
  // A code whose join is still open gets the same message as one too many.
  EXPECT_EQ(joiner->node().join_with_invite(codes[0]).error().message,
            "A join is already in progress");
  EXPECT_EQ(joiner->node().join_with_invite(codes[4]).error().message,
            "A join is already in progress");
  // Neither refused attempt left an entry behind.
  EXPECT_EQ(joiner->node().pending_joins().size(), 4u);
}

class MemberRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = open_device();
    member_ = open_device();
    ASSERT_TRUE(owner_ && member_);
    server_ = owner_->create_server("Crew");
    ASSERT_TRUE(member_->node().join_with_invite(make_invite(*owner_, server_, 1)));
    // Both ends must see the link, since the tests send on the member's side and expect the owner
    // to answer.
    ASSERT_TRUE(run_until({owner_.get(), member_.get()}, [&] {
      return owner_->linked_to(*member_, server_) && member_->linked_to(*owner_, server_);
    }));
    // Clears what joining left in the queue, so the first notice seen later is the owner's answer.
    drain_notices(*member_);
  }

  // Sends a packet on the member's link to the owner, as a device that skips its own checks.
  void send_to_owner(const ControlPacket& packet) {
    for (const auto& [id, link] : member_->node().links()) {
      if (link.peer == owner_->key()) link.link->send_control(packet);
    }
  }

  // Runs both devices until the member has a notice and returns the first one, or an empty string
  // if none came. The queue is emptied on the way, so the next call waits for a new answer.
  std::string owners_answer() {
    std::vector<std::string> notices;
    run_until({owner_.get(), member_.get()}, [&] {
      for (auto& notice : drain_notices(*member_)) notices.push_back(notice);
      return !notices.empty();
    });
    return notices.empty() ? std::string() : notices.front();
  }

  std::unique_ptr<TestDevice> owner_;
  std::unique_ptr<TestDevice> member_;
  std::uint64_t server_ = 0;
};

TEST_F(MemberRequestTest, OwnerChecksTheRightAndTheLimits) {
  EXPECT_EQ(member_->node().create_invite(server_, 5, 1).error().message,
            "You can’t create invites here");
  // The member's own check stopped the call above; sent past it, the same request must be refused
  // by the owner too.
  send_to_owner(ControlPacket::InviteRequest{5, 1});
  EXPECT_EQ(owners_answer(), "You can’t create invites here");

  ASSERT_TRUE(owner_->node().change_server(
      server_, PolicyAction{PolicyAction::SetMemberRoles{member_->key(), {1}}}));
  // create_invite on the member checks its own copy of the policy, so the new role has to arrive
  // there first.
  ASSERT_TRUE(run_until({owner_.get(), member_.get()}, [&] {
    return member_->node().servers().at(server_).policy.policy.has_server_permission(
        member_->key(), INVITE_MEMBERS);
  }));
  // Just outside each limit: uses run from 1 to 100 and hours from 1 to 168, which is seven days.
  // The upper ends are accepted together further down.
  const std::pair<std::uint16_t, std::uint16_t> out_of_range[] = {{0, 1}, {101, 1}, {1, 0},
                                                                  {1, 169}};
  for (const auto& [uses, hours] : out_of_range) {
    SCOPED_TRACE(std::to_string(uses) + " uses, " + std::to_string(hours) + " hours");
    // Succeeds on the member's side even for these values, as the range is judged by the owner and
    // the refusal comes back as a notice.
    ASSERT_TRUE(member_->node().create_invite(server_, uses, hours));
    EXPECT_EQ(owners_answer(), "Invalid invite lifetime");
  }
  ASSERT_TRUE(member_->node().create_invite(server_, 100, 168));
  ASSERT_TRUE(run_until({owner_.get(), member_.get()},
                        [&] { return member_->node().last_received_invite().has_value(); }));
  const auto invite =
      parse_invite(member_->node().last_received_invite()->code, member_->node().clock());
  ASSERT_TRUE(invite) << invite.error().message;
  EXPECT_EQ(invite->server_id, server_);
  EXPECT_EQ(invite->owner, owner_->key());
}

TEST_F(MemberRequestTest, ReceivedPoliciesAreCheckedAgainstTheStoredOne) {
  Node& owner = owner_->node();
  Node& member = member_->node();
  // A copy, not a reference: it has to stay at the old revision while the owner moves on.
  const SignedPolicy before = owner.servers().at(server_).policy;
  auto owner_key = owner.owner_mailbox_key(server_);
  ASSERT_TRUE(owner_key);
  // Builds a rival successor of the old policy. If that has revision r, the owner's "Stored" and
  // the "Other" made here are both r + 1 with different content, which is the conflict wanted
  // below.
  const auto next = [&](PolicyAction action) {
    auto made = apply_action(before, owner.device_key(), owner_->key(), std::move(action),
                             OwnerMailboxKey(owner_key->key.span()), owner.clock(),
                             owner.random());
    EXPECT_TRUE(made) << made.error().message;
    return channel_grants_for(*made, member_->key());
  };
  ASSERT_TRUE(owner.change_server(server_, PolicyAction{PolicyAction::EditServer{"Stored", 2}}));
  ASSERT_TRUE(run_until({owner_.get(), member_.get()}, [&] {
    return member.servers().at(server_).policy.policy.name == "Stored";
  }));

  // An older revision is ignored; the same revision with other content is a conflict.
  EXPECT_TRUE(member.receive_policy(channel_grants_for(before, member_->key()), owner_->key(),
                                    server_));
  EXPECT_EQ(member.receive_policy(next(PolicyAction{PolicyAction::EditServer{"Other", 2}}),
                                  owner_->key(), server_)
                .error()
                .message,
            "Conflicting server revision");
  EXPECT_EQ(member.servers().at(server_).policy.policy.name, "Stored");

  // A policy from no one we expect is refused; one that drops us removes the server.
  EXPECT_EQ(member.receive_policy(before, owner_->key(), server_ + 1).error().message,
            "Unexpected server");
  // Points into the member's state, so it may be read only until the removal is received, which
  // erases that server.
  const SignedPolicy* stored = &member.servers().at(server_).policy;
  // Made from the owner's latest policy but not applied on the owner, so no link delivers it and
  // the direct receive_policy call is what the member reacts to.
  auto removal = apply_action(owner.servers().at(server_).policy, owner.device_key(),
                              owner_->key(),
                              PolicyAction{PolicyAction::RemoveMember{member_->key(), false}},
                              OwnerMailboxKey(owner_key->key.span()), owner.clock(),
                              owner.random());
  ASSERT_TRUE(removal) << removal.error().message;
  // Without a higher revision the policy would count as old or conflicting, and the removal would
  // not be tested.
  ASSERT_GT(removal->policy.revision, stored->policy.revision);
  // Being dropped is a valid outcome and not an error: the call succeeds, the server goes and the
  // user is told by a notice.
  ASSERT_TRUE(member.receive_policy(channel_grants_for(*removal, member_->key()),
                                    owner_->key(), server_));
  EXPECT_TRUE(member.servers().empty());
  EXPECT_TRUE(holds_notice(*member_, "You are no longer a member of that server"));
}

}  // namespace
}  // namespace qv::test
