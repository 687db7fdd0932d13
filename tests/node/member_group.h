// A server of three real devices over real QUIC on loopback, for the tests of posting, history
// and file transfer: the owner, `near` and `far`. Both members dial the owner, so what one
// member posts reaches the other through the owner's relay. The server has a hidden text
// channel that `far` may not view.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "model/community.h"
#include "store/channel_log.h"
#include "store/post_queries.h"
#include "support/test_device.h"

namespace qv::test {

inline constexpr std::uint64_t kHiddenChannel = 0x5EC2E7;

class MemberGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* device : {&owner_, &near_, &far_}) {
      auto opened = TestDevice::open();
      ASSERT_TRUE(opened) << opened.error().message;
      *device = std::move(*opened);
    }
    server_ = owner_->create_server("Crew");
    Channel hidden;
    hidden.id = kHiddenChannel;
    hidden.name = "inner";
    hidden.hidden = true;
    hidden.members = {owner_->key(), near_->key()};
    owner_->admit(*near_, server_);
    owner_->admit(*far_, server_);
    // After the admissions, so that the channel's members are the server's; the members learn
    // it from the policy the owner greets them with.
    const Status put =
        owner_->node().change_server(server_, PolicyAction{PolicyAction::PutChannel{hidden}});
    ASSERT_TRUE(put) << put.error().message;
    general_ = channel_named("general");
    connect(*near_);
    connect(*far_);
    const std::uint64_t revision = owner_->node().servers().at(server_).policy.policy.revision;
    ASSERT_TRUE(run([&] {
      return near_->node().servers().at(server_).policy.policy.revision == revision &&
             far_->node().servers().at(server_).policy.policy.revision == revision;
    }));
  }

  void connect(TestDevice& member) {
    member.dial(*owner_, server_);
    ASSERT_TRUE(run([&] {
      return owner_->linked_to(member, server_) && member.linked_to(*owner_, server_);
    }));
  }

  // Ticks the three devices until `done` holds or the deadline passes.
  bool run(const std::function<bool()>& done,
           std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    return run_until({owner_.get(), near_.get(), far_.get()}, done, deadline);
  }

  std::uint64_t channel_named(std::string_view name) {
    for (const ChannelRecord& record : owner_->node().servers().at(server_).policy.channels) {
      if (record.channel.name == name) return record.channel.id;
    }
    ADD_FAILURE() << "no channel " << name;
    return 0;
  }

  // The channel's posts on `device`, oldest first.
  std::vector<Post> posts(TestDevice& device, std::uint64_t channel) {
    auto found = channel_posts(device.node().store(), server_, channel, "", false, 100'000);
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : std::vector<Post>{};
  }

  std::optional<Post> post_on(TestDevice& device, const Id16& id) {
    auto found = post(device.node().store(), server_, id);
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : std::nullopt;
  }

  // Posts `text` from `device` and returns the new post's identifier.
  // The texts of one test are distinct.
  Id16 say(TestDevice& device, std::uint64_t channel, std::string text) {
    auto sent = device.node().submit_post(server_, channel,
                                          EntryBody::Message{text, std::nullopt, std::nullopt});
    EXPECT_TRUE(sent) << sent.error().message;
    for (const Post& found : posts(device, channel)) {
      if (found.text == text) {
        EXPECT_EQ(sent.value_or(Id16{}), found.id);
        return found.id;
      }
    }
    ADD_FAILURE() << "not stored: " << text;
    return Id16{};
  }

  std::unique_ptr<TestDevice> owner_;
  std::unique_ptr<TestDevice> near_;
  std::unique_ptr<TestDevice> far_;
  std::uint64_t server_ = 0;
  std::uint64_t general_ = 0;
};

}  // namespace qv::test
