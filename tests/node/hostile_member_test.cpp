// What a member that keeps none of the rules gets out of the owner and the other members, over
// real QUIC on loopback. The member is a bare endpoint with its own key and card: it sends
// whatever the test has it send, and every answer is read back as it arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bare_peer.h"
#include "member_group.h"
#include "model/policy_actions.h"
#include "node/history_sync.h"
#include "store/channel_log.h"

namespace qv::test {
namespace {

class HostileMemberTest : public MemberGroup {
 protected:
  void SetUp() override {
    MemberGroup::SetUp();
    if (HasFatalFailure()) return;
    for (BarePeer* peer : {&hostile_, &listener_}) {
      peer->join_as_member(*owner_, server_);
    }
    ASSERT_TRUE(run([&] {
      const ServerState& seen = near_->node().servers().at(server_);
      return seen.is_member(hostile_.key()) && seen.is_member(listener_.key());
    }));
    hostile_.dial(*owner_, server_);
    hostile_.dial(*near_, server_);
    listener_.dial(*owner_, server_);
    ASSERT_TRUE(run([&] {
      hostile_.poll();
      listener_.poll();
      return hostile_.welcomed_by(*owner_) && hostile_.welcomed_by(*near_) &&
             listener_.welcomed_by(*owner_);
    }));
  }

  // How many packets `peer` has had from `device` so far.
  std::size_t mark(BarePeer& peer, TestDevice& device) {
    peer.poll();
    return peer.heard_from(device).packets.size();
  }

  // The first packet of kind T from `device` to `peer` after `from` of them, once it came.
  template <class T>
  std::optional<T> next(BarePeer& peer, TestDevice& device, std::size_t from) {
    std::optional<T> found;
    run([&] {
      peer.poll();
      const auto& packets = peer.heard_from(device).packets;
      for (std::size_t i = from; i < packets.size() && !found; ++i) {
        if (const T* kind = packets[i].as<T>()) found = *kind;
      }
      return found.has_value();
    });
    return found;
  }

  // Every packet of kind T from `device` to `peer` after `from` of them.
  template <class T>
  std::size_t count(BarePeer& peer, TestDevice& device, std::size_t from) {
    const auto& packets = peer.heard_from(device).packets;
    return std::count_if(packets.begin() + static_cast<std::ptrdiff_t>(from), packets.end(),
                         [](const ControlPacket& packet) { return packet.as<T>() != nullptr; });
  }

  // Sends a history request for general to the owner and waits for the answer: whatever the
  // peer sent the owner before it has been handled by then, and whatever the owner queued for
  // the peer before it has arrived.
  void round_trip(BarePeer& peer) {
    const std::size_t from = mark(peer, *owner_);
    ASSERT_TRUE(peer.send(*owner_, ControlPacket::HistoryRequest{general_, {}, {}}));
    ASSERT_TRUE(next<ControlPacket::HaveIds>(peer, *owner_, from));
  }

  // Starts the owner's history exchange with the hostile member over and returns the request
  // the owner sent for it.
  ControlPacket::HistoryRequest owners_request() {
    const std::size_t from = mark(hostile_, *owner_);
    for (const auto& [id, link] : owner_->node().links()) {
      if (link.peer == hostile_.key()) owner_->node().resync_link(id);
    }
    auto request = next<ControlPacket::HistoryRequest>(hostile_, *owner_, from);
    EXPECT_TRUE(request);
    return request.value_or(ControlPacket::HistoryRequest{});
  }

  std::optional<Entry> stored_entry(TestDevice& device, const Id16& id) {
    auto found = log_entry(device.node().store(), server_, id);
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : std::nullopt;
  }

  BarePeer hostile_;
  BarePeer listener_;
};

TEST_F(HostileMemberTest, RefusalsAreAnsweredWithTheirSentence) {
  const Id16 members_post = say(*near_, general_, "near's words");
  const Id16 owners_post = say(*owner_, general_, "no file here");
  ASSERT_TRUE(run([&] { return post_on(*owner_, members_post).has_value(); }));
  ASSERT_TRUE(owner_->node().create_invite(server_, 1, 1));
  const std::string code = owner_->node().last_created_invite()->code;
  const std::uint64_t revision = owner_->node().servers().at(server_).policy.policy.revision;

  const auto ids = [](std::size_t n) {
    std::vector<Id16> list;
    for (std::size_t i = 1; i <= n; ++i) {
      Id16 id{};
      id[15] = static_cast<std::uint8_t>(i);
      list.push_back(id);
    }
    return list;
  };
  struct Case {
    const char* name;
    TestDevice* target;
    // Makes the packet, bringing the target to where it expects one of its kind first.
    std::function<ControlPacket()> make;
    std::string_view answer;
  };
  // The members' own links to it first: they wait for its history answer too, and give up
  // on it after a while.
  const Case cases[] = {
      {"a removal from a member", near_.get(),
       [&] { return ControlPacket(ControlPacket::Removed{revision + 1}); },
       "Unconfirmed removal"},
      {"a change asked of a member", near_.get(),
       [] {
         return ControlPacket(
             ControlPacket::Action{PolicyAction{PolicyAction::EditServer{"Ours", 1}}});
       },
       "Not the owner"},
      {"an invitation from a member", near_.get(),
       [&] { return ControlPacket(ControlPacket::InviteReply{code}); },
       "Wrong invitation owner"},
      {"history of a channel it may not view", owner_.get(),
       [] { return ControlPacket(ControlPacket::HistoryRequest{kHiddenChannel, {}, {}}); },
       kNoAccess},
      {"entries of a channel it may not view", owner_.get(),
       [&] { return ControlPacket(ControlPacket::EntryRequest{kHiddenChannel, ids(1)}); },
       kNoAccess},
      {"a file of another member's post", owner_.get(),
       [&] { return ControlPacket(ControlPacket::FilePartRequest{members_post, 0}); },
       "Access denied"},
      {"a file of a post without one", owner_.get(),
       [&] { return ControlPacket(ControlPacket::FilePartRequest{owners_post, 0}); },
       "No attachment"},
      {"identifiers out of order", owner_.get(),
       [&] {
         const auto request = owners_request();
         std::vector<Id16> list = ids(2);
         std::swap(list[0], list[1]);
         return ControlPacket(ControlPacket::HaveIds{request.channel, request.before, list});
       },
       kInvalidHistoryPage},
      {"an identifier twice", owner_.get(),
       [&] {
         const auto request = owners_request();
         const std::vector<Id16> list = {ids(1)[0], ids(1)[0]};
         return ControlPacket(ControlPacket::HaveIds{request.channel, request.before, list});
       },
       kInvalidHistoryPage},
      {"33 identifiers", owner_.get(),
       [&] {
         const auto request = owners_request();
         return ControlPacket(ControlPacket::HaveIds{request.channel, request.before, ids(33)});
       },
       kInvalidHistoryPage},
      {"a page of 33 entries", owner_.get(),
       [&] {
         const auto request = owners_request();
         const std::size_t from = mark(hostile_, *owner_);
         EXPECT_TRUE(hostile_.send(
             *owner_, ControlPacket::HaveIds{request.channel, request.before, ids(1)}));
         EXPECT_TRUE(next<ControlPacket::EntryRequest>(hostile_, *owner_, from));
         std::vector<Entry> entries;
         for (int i = 0; i < 33; ++i) {
           entries.push_back(hostile_.sign_message(*owner_, server_, request.channel,
                                                   "page " + std::to_string(i)));
         }
         return ControlPacket(ControlPacket::HistoryPage{request.channel, std::move(entries)});
       },
       kUnexpectedHistory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ControlPacket packet = c.make();
    const std::size_t from = mark(hostile_, *c.target);
    ASSERT_TRUE(hostile_.send(*c.target, packet));
    const auto answer = next<ControlPacket::Error>(hostile_, *c.target, from);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message, c.answer);
  }
  // None of it changed anything: the member keeps the server, the policy is the owner's.
  EXPECT_EQ(near_->node().servers().count(server_), 1u);
  EXPECT_EQ(owner_->node().servers().at(server_).policy.policy.revision, revision);
  EXPECT_TRUE(near_->node().last_received_invite() == std::nullopt);
}

TEST_F(HostileMemberTest, EntryOfAnotherChannelIsLeftOutOfTheAnswer) {
  const Id16 here = say(*owner_, general_, "in general");
  const Id16 elsewhere = say(*owner_, channel_named("random"), "in random");
  const std::size_t from = mark(hostile_, *owner_);
  ASSERT_TRUE(hostile_.send(*owner_, ControlPacket::EntryRequest{general_, {here, elsewhere}}));
  const auto page = next<ControlPacket::HistoryPage>(hostile_, *owner_, from);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->channel, general_);
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(Entry::id(page->entries[0]), here);
}

TEST_F(HostileMemberTest, PostInAChannelItMayNotViewIsIgnored) {
  const Entry entry = hostile_.sign_message(*owner_, server_, kHiddenChannel, "let me in");
  const std::size_t from = mark(hostile_, *owner_);
  ASSERT_TRUE(hostile_.send(*owner_, ControlPacket::ChannelPacket{entry, {}}));
  round_trip(hostile_);
  EXPECT_EQ(count<ControlPacket::Error>(hostile_, *owner_, from), 0u);
  // Not stored, and so passed on to no one.
  EXPECT_FALSE(stored_entry(*owner_, Entry::id(entry)));
}

// The same entry from a second member is already known: it is stored and passed on once.
TEST_F(HostileMemberTest, EntryFromTwoPeersIsStoredAndPassedOnOnce) {
  const Entry entry = hostile_.sign_message(*owner_, server_, general_, "twice over");
  const std::size_t to_listener = mark(listener_, *owner_);
  ASSERT_TRUE(hostile_.send(*owner_, ControlPacket::ChannelPacket{entry, {}}));
  const auto relayed = next<ControlPacket::ChannelPacket>(listener_, *owner_, to_listener);
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->entry, entry);

  const std::size_t to_hostile = mark(hostile_, *owner_);
  ASSERT_TRUE(listener_.send(*owner_, ControlPacket::ChannelPacket{entry, {}}));
  round_trip(listener_);
  round_trip(hostile_);
  EXPECT_EQ(count<ControlPacket::ChannelPacket>(hostile_, *owner_, to_hostile), 0u);
  EXPECT_EQ(count<ControlPacket::ChannelPacket>(listener_, *owner_, to_listener), 1u);
  std::size_t copies = 0;
  for (const Post& post : posts(*owner_, general_)) copies += post.text == "twice over";
  EXPECT_EQ(copies, 1u);
}

}  // namespace
}  // namespace qv::test
