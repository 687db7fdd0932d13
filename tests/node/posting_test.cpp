// Posting and live delivery between three real devices.
#include <gtest/gtest.h>

#include "model/draft.h"
#include "node/posting.h"
#include "store/drafts.h"
#include "member_group.h"

namespace qv::test {
namespace {

using PostingTest = MemberGroup;

// Near and the owner may view the hidden channel, far may not. Each wait therefore names just the
// devices that are due to get the entry.
TEST_F(PostingTest, EntriesReachTheMembersWhoMayViewTheChannel) {
  const Id16 open_post = say(*near_, general_, "hello all");
  const Id16 inner_post = say(*near_, kHiddenChannel, "just us");
  ASSERT_TRUE(run([&] {
    return post_on(*far_, open_post) && post_on(*owner_, inner_post);
  }));

  // The changes follow the post, whoever makes them.
  ASSERT_TRUE(near_->node().submit_post(server_, general_, EntryBody::Edit{open_post, "hello!"}));
  ASSERT_TRUE(far_->node().submit_post(server_, general_, EntryBody::Reaction{open_post, 1, true}));
  ASSERT_TRUE(owner_->node().submit_post(server_, general_, EntryBody::Pin{open_post, true}));
  // Three devices made these changes and their arrival order is not fixed, so the wait asks for
  // the combined state instead of one change after another.
  ASSERT_TRUE(run([&] {
    const auto seen = post_on(*far_, open_post);
    return seen && seen->edited && seen->pinned && seen->reactions.count(1) == 1 &&
           post_on(*near_, open_post)->pinned;
  }));
  EXPECT_EQ(post_on(*owner_, open_post)->text, "hello!");
  ASSERT_TRUE(near_->node().submit_post(server_, general_, EntryBody::Removal{open_post}));
  // A removed post is still found by its id, with deleted set, which is why the result can be
  // dereferenced here.
  ASSERT_TRUE(run([&] {
    return post_on(*far_, open_post)->deleted && post_on(*owner_, open_post)->deleted;
  }));

  // The member who may not view the hidden channel never got its entry.
  EXPECT_FALSE(post_on(*far_, inner_post));
  // Checked last on purpose: far has by now taken several later entries from the general channel,
  // so the hidden one had its chance to arrive.
  EXPECT_TRUE(posts(*far_, kHiddenChannel).empty());

  EXPECT_EQ(near_->node().submit_post(server_, general_, EntryBody::Edit{Id16{7}, "x"}).error(),
            Error{"The original post is missing"});
  EXPECT_EQ(far_->node().submit_post(server_, general_, EntryBody::Edit{open_post, "mine"}).error(),
            Error{"Cannot change this post"});
}

TEST_F(PostingTest, RevokedSendIsRefusedHereAndByPeers) {
  // PutChannel carries a whole channel, so the current one is copied and altered. Or-ing the bit
  // in keeps whatever the override already denied.
  Channel general = owner_->node().servers().at(server_).policy.channel_record(general_)->channel;
  general.overrides[0].deny |= SEND_MESSAGES;
  ASSERT_TRUE(owner_->node().change_server(server_, PolicyAction{PolicyAction::PutChannel{general}}));
  const std::uint64_t revision = owner_->node().servers().at(server_).policy.policy.revision;
  // Near judges its own posts by the policy it holds. Without this wait it could still accept the
  // post under the old revision.
  ASSERT_TRUE(run([&] {
    return near_->node().servers().at(server_).policy.policy.revision == revision;
  }));

  const auto refused = near_->node().submit_post(
      server_, general_, EntryBody::Message{"still here?", std::nullopt, std::nullopt});
  EXPECT_EQ(refused.error(), Error{"You don\u2019t have permission in this channel"});

  // Signed and sent anyway, bypassing the checks of submit_post: the owner stores nothing and
  // tells the sender why.
  Node& near = near_->node();
  // Signed with near's real key and current policy, so the missing permission is what is left for
  // the owner to object to.
  const Entry forced = Entry::sign(near.device_key(), near.servers().at(server_).policy.policy,
                                   general_, EntryBody::Message{"forced", std::nullopt, std::nullopt},
                                   near.clock(), near.random());
  for (const auto& [id, link] : near_->node().links()) {
    link.link->send_control(ControlPacket::ChannelPacket{forced, U128{}});
  }
  std::optional<std::string> notice;
  ASSERT_TRUE(run([&] {
    // Takes one notice per round and drops those that don't match, so earlier notices cannot hide
    // the expected one.
    notice = near_->node().notices().pop();
    return notice.has_value() && *notice == "You don\u2019t have permission in this channel";
  }));
  EXPECT_FALSE(post_on(*owner_, Entry::id(forced)));
  EXPECT_FALSE(post_on(*far_, Entry::id(forced)));
}

TEST_F(PostingTest, PostWithNoActiveViewerStaysADraft) {
  // The only other member who may view the hidden channel goes offline.
  ASSERT_TRUE(near_->restart());
  // The owner must have noticed the lost link first; until then it would still count near as
  // someone to deliver to.
  ASSERT_TRUE(run([&] { return !owner_->linked_to(*near_, server_); }));

  const auto waiting = owner_->node().submit_post(
      server_, kHiddenChannel, EntryBody::Message{"anyone?", std::nullopt, std::nullopt});
  EXPECT_EQ(waiting.error().message, kWaitForMailboxOrMember);
  EXPECT_TRUE(posts(*owner_, kHiddenChannel).empty());
  // The failed post is kept under its server and channel, so the text survives although no entry
  // was made.
  auto kept = drafts(owner_->node().store());
  ASSERT_TRUE(kept) << kept.error().message;
  ASSERT_EQ(kept->count({server_, kHiddenChannel}), 1u);
  EXPECT_EQ(kept->at({server_, kHiddenChannel}).text, "anyone?");

  // Sent once someone is there; the draft is gone with it.
  connect(*near_);
  const Id16 sent = say(*owner_, kHiddenChannel, "anyone?");
  kept = drafts(owner_->node().store());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->count({server_, kHiddenChannel}), 0u);
  // The draft was already gone before this wait: it is cleared by the successful send, not by
  // proof of delivery.
  EXPECT_TRUE(run([&] { return post_on(*near_, sent).has_value(); }));
}

}  // namespace
}  // namespace qv::test
