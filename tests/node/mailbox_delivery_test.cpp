// Posts through a mailbox service for real: devices on real profiles, their lanes speaking HTTPS
// to a test service on 127.0.0.1 whose certificate they check against the test's authority.
#include <gtest/gtest.h>

#include <string>

#include "crypto/hash.h"
#include "mail/mail_job.h"
#include "store/channel_log.h"
#include "store/mail_copies.h"
#include "store/post_queries.h"
#include "store/settings.h"
#include "support/test_device.h"
#include "support/test_mailbox.h"
#include "support/test_tls.h"

namespace qv::test {
namespace {

using std::chrono::seconds;

EntryBody message(std::string text) {
  return EntryBody::Message{std::move(text), std::nullopt, std::nullopt};
}

class MailboxDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = open_device();
    member_ = open_device();
    ASSERT_TRUE(owner_ && member_);
    server_ = owner_->create_server("Crew");
    owner_->admit(*member_, server_);
    for (const ChannelRecord& record : owner_->node().servers().at(server_).policy.channels) {
      if (record.credential) {
        channel_ = record.channel.id;
        break;
      }
    }
    ASSERT_NE(channel_, 0u);
  }

  std::unique_ptr<TestDevice> open_device() {
    TestDeviceOptions options;
    options.mailbox_base_url = mailbox_.base_url();
    options.mailbox_ca_pem = tls_.ca_pem();
    auto device = TestDevice::open(std::move(options));
    EXPECT_TRUE(device) << device.error().message;
    return device ? std::move(*device) : nullptr;
  }

  // Steps `device` alone: a device that is not stepped is offline to the others, since a link
  // is only confirmed by both nodes.
  bool route_is(TestDevice& device, DeliveryRoute route) {
    return run_until({&device}, [&] {
      return device.node().channel_delivery_route(server_, channel_) == route;
    });
  }

  // How many stored posts of the channel carry `text`.
  std::size_t copies_of(TestDevice& device, const std::string& text) {
    auto page = channel_posts(device.node().store(), server_, channel_, "", false, 1000);
    EXPECT_TRUE(page) << page.error().message;
    std::size_t count = 0;
    for (const Post& found : page.value_or(std::vector<Post>{})) count += found.text == text;
    return count;
  }

  bool holds(TestDevice& device, const Id16& id) {
    auto found = post(device.node().store(), server_, id);
    return found && found->has_value();
  }

  // The device's read position in the channel's box.
  std::uint64_t cursor(TestDevice& device) {
    const ChannelRecord* record =
        device.node().servers().at(server_).policy.channel_record(channel_);
    const Bytes32 access = box_access_key(*record->credential).value();
    auto stored = device.node().store().get_setting<std::uint64_t>(
        setting_key::cursor(blake3_hash(access)));
    return stored.value_or(std::nullopt).value_or(0);
  }

  Id16 post_via_mailbox(TestDevice& device, const std::string& text) {
    EXPECT_TRUE(route_is(device, DeliveryRoute::MailboxOnly));
    auto sent = device.node().submit_post(server_, channel_, message(text));
    EXPECT_TRUE(sent) << sent.error().message;
    return sent.value_or(Id16{});
  }

  TestTls tls_ = TestTls::make();
  TestMailbox mailbox_{system_clock(), tls_};
  std::unique_ptr<TestDevice> owner_;
  std::unique_ptr<TestDevice> member_;
  std::uint64_t server_ = 0;
  std::uint64_t channel_ = 0;
};

TEST_F(MailboxDeliveryTest, AnOfflineMemberGetsThePostOnceAndKeepsItsPlace) {
  const Id16 first = post_via_mailbox(*owner_, "while you were out");
  EXPECT_TRUE(owner_->node().mailbox_send_pending(first));
  ASSERT_TRUE(run_until({owner_.get()}, [&] { return holds(*owner_, first); }));
  std::optional<ChannelActivity> activity = owner_->node().take_channel_activity();
  ASSERT_TRUE(activity);
  EXPECT_EQ(*activity, (ChannelActivity{server_, channel_, first, true}));

  ASSERT_TRUE(run_until({member_.get()}, [&] { return holds(*member_, first); }));
  EXPECT_EQ(cursor(*member_), 1u);

  // The place in the box survives a restart: only the newer post comes in.
  ASSERT_TRUE(member_->restart());
  EXPECT_EQ(cursor(*member_), 1u);
  const Id16 second = post_via_mailbox(*owner_, "and one more");
  ASSERT_TRUE(run_until({member_.get()}, [&] { return holds(*member_, second); }));
  EXPECT_EQ(cursor(*member_), 2u);

  // Online together, history sync finds nothing the mailbox did not already bring.
  member_->dial(*owner_, server_);
  ASSERT_TRUE(route_is(*owner_, DeliveryRoute::Direct));
  auto live = owner_->node().submit_post(server_, channel_, message("live"));
  ASSERT_TRUE(live);
  ASSERT_TRUE(run_until({owner_.get(), member_.get()}, [&] { return holds(*member_, *live); }));
  EXPECT_EQ(copies_of(*member_, "while you were out"), 1u);
  EXPECT_EQ(copies_of(*member_, "and one more"), 1u);
}

TEST_F(MailboxDeliveryTest, ADirectPostLeavesACopyThatTheMailboxGets) {
  ASSERT_TRUE(route_is(*owner_, DeliveryRoute::MailboxOnly));  // registered and fetched
  member_->dial(*owner_, server_);
  ASSERT_TRUE(route_is(*owner_, DeliveryRoute::Direct));
  ASSERT_TRUE(run_until({owner_.get(), member_.get()}, [&] {
    return owner_->node().mailbox_ready(server_, channel_);
  }));
  auto sent = owner_->node().submit_post(server_, channel_, message("direct, with a copy"));
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(count_mail_copies(owner_->node().store(), server_).value(), 1u);
  ASSERT_TRUE(run_until({owner_.get(), member_.get()}, [&] {
    return count_mail_copies(owner_->node().store(), server_).value_or(1) == 0;
  }));

  // A device that was away reads the copy from the box, with nobody else online.
  auto third = open_device();
  ASSERT_TRUE(third);
  owner_->admit(*third, server_);
  ASSERT_TRUE(run_until({third.get()}, [&] { return holds(*third, *sent); }));
}

TEST_F(MailboxDeliveryTest, AnEntryOfANewerRevisionComesInOnItsProof) {
  const std::uint64_t held = member_->node().servers().at(server_).policy.policy.revision;
  ASSERT_TRUE(owner_->node().change_server(
      server_, PolicyAction{PolicyAction::EditServer{"Crew, renamed", 3}}));
  const Id16 sent = post_via_mailbox(*owner_, "under the newer policy");
  ASSERT_TRUE(run_until({member_.get()}, [&] { return holds(*member_, sent); }));
  EXPECT_EQ(member_->node().servers().at(server_).policy.policy.revision, held);
  // The member noticed it is behind and waits to ask the owner.
  EXPECT_EQ(member_->node().owner_refresh_due().count(server_), 1u);
}

TEST_F(MailboxDeliveryTest, AMemberWhoLostTheChannelCannotReadItsNewPosts) {
  ASSERT_TRUE(route_is(*owner_, DeliveryRoute::MailboxOnly));
  ASSERT_TRUE(route_is(*member_, DeliveryRoute::MailboxOnly));
  ASSERT_TRUE(owner_->node().change_server(
      server_, PolicyAction{PolicyAction::RemoveMember{member_->key(), false}}));
  const Id16 sent = post_via_mailbox(*owner_, "not for you");
  ASSERT_TRUE(run_until({owner_.get()}, [&] { return holds(*owner_, sent); }));

  // The keys the member holds name a box the owner no longer registers.
  ASSERT_TRUE(run_until({owner_.get(), member_.get()}, [&] {
    return member_->node().mailbox_last_error(server_) == std::string(kMailAccessChangedText);
  }, seconds(20)));
  EXPECT_FALSE(holds(*member_, sent));
  const ChannelCredential& old_keys =
      *member_->node().servers().at(server_).policy.channel_record(channel_)->credential;
  const ChannelCredential& new_keys =
      *owner_->node().servers().at(server_).policy.channel_record(channel_)->credential;
  ASSERT_GT(new_keys.epoch, old_keys.epoch);
  EXPECT_FALSE(ChannelCredential::epoch_key(old_keys, new_keys.epoch));
}

TEST_F(MailboxDeliveryTest, ATimedOutMembersMailboxPostsAreRefused) {
  const std::int64_t until = owner_->node().clock().now_ms() + 3'600'000;
  ASSERT_TRUE(owner_->node().change_server(
      server_, PolicyAction{PolicyAction::TimeOut{member_->key(), until}}));
  ASSERT_TRUE(route_is(*owner_, DeliveryRoute::MailboxOnly));
  // The member has not heard of it and posts through the mailbox.
  const Id16 sent = post_via_mailbox(*member_, "let me in");
  ASSERT_TRUE(run_until({member_.get()}, [&] { return holds(*member_, sent); }));

  ASSERT_TRUE(run_until({owner_.get()}, [&] { return cursor(*owner_) >= 1; }, seconds(20)));
  EXPECT_FALSE(holds(*owner_, sent));
}

}  // namespace
}  // namespace qv::test
