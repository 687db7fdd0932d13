// Joins and owner requests through the mailbox's signals, for real: devices on real profiles
// whose lanes speak HTTPS to a test service on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/admission_reply.h"
#include "model/invite.h"
#include "node/membership_fragments.h"
#include "support/test_device.h"
#include "support/test_mailbox.h"
#include "support/test_tls.h"

namespace qv::test {
namespace {

using std::chrono::seconds;

class MailboxJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = open_device();
    joiner_ = open_device();
    ASSERT_TRUE(owner_ && joiner_);
    server_ = owner_->create_server("Crew");
  }

  std::unique_ptr<TestDevice> open_device() {
    TestDeviceOptions options;
    options.mailbox_base_url = mailbox_.base_url();
    options.mailbox_ca_pem = tls_.ca_pem();
    auto device = TestDevice::open(std::move(options));
    EXPECT_TRUE(device) << device.error().message;
    return device ? std::move(*device) : nullptr;
  }

  // The owner's invitation, with its addresses replaced by `addresses`.
  std::string invitation(std::vector<SocketAddress> addresses) {
    EXPECT_TRUE(owner_->node().create_invite(server_, 1, 24));
    auto invite = parse_invite(owner_->node().last_created_invite()->code, system_clock());
    EXPECT_TRUE(invite) << invite.error().message;
    invite->addresses = std::move(addresses);
    return encode_invite(*invite);
  }

  bool joined() {
    const auto& servers = joiner_->node().servers();
    return servers.count(server_) != 0 && !joiner_->node().join_pending() &&
           owner_->node().servers().at(server_).is_member(joiner_->key());
  }

  // Every notice the device has shown so far, oldest first.
  static std::vector<std::string> notices(TestDevice& device) {
    std::vector<std::string> out;
    while (auto notice = device.node().notices().pop()) out.push_back(*notice);
    return out;
  }

  TestTls tls_ = TestTls::make();
  TestMailbox mailbox_{system_clock(), tls_};
  std::unique_ptr<TestDevice> owner_;
  std::unique_ptr<TestDevice> joiner_;
  std::uint64_t server_ = 0;
};

TEST_F(MailboxJoinTest, AnInvitationWithOnlyTheRendezvousKeyJoinsThroughTheMailbox) {
  ASSERT_TRUE(joiner_->node().join_with_invite(invitation({})));
  ASSERT_EQ(joiner_->node().pending_calls().size(), 1u);
  ASSERT_TRUE(run_until({owner_.get(), joiner_.get()}, [&] { return joined(); }, seconds(30)));
  // As on the direct path: the owner's card is kept, and no call is left behind on either side.
  EXPECT_EQ(joiner_->node().servers().at(server_).cards.count(owner_->key()), 1u);
  EXPECT_EQ(joiner_->node().take_just_joined(), server_);
  EXPECT_TRUE(joiner_->node().pending_calls().empty());
  EXPECT_TRUE(owner_->node().pending_calls().empty());
}

TEST_F(MailboxJoinTest, AJoinWhoseDirectDialFailsCompletesThroughTheMailbox) {
  // Nothing listens there: the dial gives up, and a membership request follows it up.
  ASSERT_TRUE(joiner_->node().join_with_invite(invitation({SocketAddress::v4({127, 0, 0, 1}, 1)})));
  ASSERT_TRUE(run_until({owner_.get(), joiner_.get()}, [&] { return joined(); }, seconds(40)));
}

TEST_F(MailboxJoinTest, AServerTooLargeForOneSignalIsAdmittedInFragments) {
  Node& owner = owner_->node();
  for (std::uint16_t i = 0; i < 100; ++i) {
    Channel channel = Channel::make(ChannelKind::Text, "room " + std::to_string(i),
                                    static_cast<std::uint16_t>(10 + i), owner.random());
    channel.topic = std::string(160, 't');
    ASSERT_TRUE(owner.change_server(server_, PolicyAction{PolicyAction::PutChannel{channel}}));
  }
  const ServerState& state = owner.servers().at(server_);
  // Every channel is visible to a new member, so its reply holds them all.
  const AdmissionReply reply{state.policy, owner.own_contact_card(server_), {}};
  ASSERT_GT(encode_admission(reply).size(), kFragmentBytes);

  ASSERT_TRUE(joiner_->node().join_with_invite(invitation({})));
  ASSERT_TRUE(run_until({owner_.get(), joiner_.get()}, [&] { return joined(); }, seconds(30)));
  EXPECT_EQ(joiner_->node().servers().at(server_).policy.channels.size(),
            state.policy.channels.size());
}

TEST_F(MailboxJoinTest, AMemberWithoutALinkAsksTheOwnerForAnInvitationThroughTheMailbox) {
  // Everyone may invite here.
  Role everyone = owner_->node().servers().at(server_).policy.policy.roles.at(kEveryoneRole);
  everyone.permissions |= INVITE_MEMBERS;
  ASSERT_TRUE(owner_->node().change_server(server_, PolicyAction{PolicyAction::PutRole{everyone}}));
  owner_->admit(*joiner_, server_);
  TestDevice& member = *joiner_;
  notices(member);
  // Sent while no link is up; the code comes back as the owner's signed result.
  ASSERT_TRUE(member.node().create_invite(server_, 2, 24));
  ASSERT_TRUE(run_until({owner_.get(), &member},
                        [&] { return member.node().last_received_invite().has_value(); },
                        seconds(30)));
  EXPECT_EQ(member.node().last_received_invite()->server, server_);
  auto invite = parse_invite(member.node().last_received_invite()->code, system_clock());
  ASSERT_TRUE(invite) << invite.error().message;
  EXPECT_EQ(invite->owner, owner_->key());
  EXPECT_TRUE(member.node().pending_calls().empty());
}

TEST_F(MailboxJoinTest, AMemberWithoutALinkChangesTheServerThroughTheMailbox) {
  owner_->admit(*joiner_, server_);
  TestDevice& member = *joiner_;
  notices(member);
  ASSERT_TRUE(member.node().change_server(server_, PolicyAction{PolicyAction::Leave{}}));
  const auto second = member.node().change_server(server_, PolicyAction{PolicyAction::Leave{}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Wait for the owner’s previous response");
  std::vector<std::string> shown = notices(member);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Waiting for the owner to confirm…"), shown.end());
  ASSERT_TRUE(run_until({owner_.get(), &member}, [&] {
    return !owner_->node().servers().at(server_).is_member(member.key());
  }, seconds(30)));
  ASSERT_TRUE(run_until({owner_.get(), &member}, [&] {
    for (const std::string& notice : notices(member)) {
      if (notice == "The owner applied the change") return true;
    }
    return false;
  }, seconds(30)));
}

}  // namespace
}  // namespace qv::test
