// History catch-up between real devices: paging, fetching only what is missing, and agreeing
// summaries.
#include <gtest/gtest.h>

#include <string>

#include "member_group.h"
#include "node/history_sync.h"

namespace qv::test {
namespace {

// Adds two looks into a device's links to the member group. Several tests use them to let the real
// exchange come to rest, after which they set a link's sync state by hand and call the handlers
// directly.
class HistoryTest : public MemberGroup {
 protected:
  // The link of `device` to the owner; fails the test when there is none.
  std::uint64_t link_to_owner(TestDevice& device) {
    for (const auto& [id, link] : device.node().links()) {
      if (link.server_id == server_ && link.peer == owner_->key()) return id;
    }
    ADD_FAILURE() << "no link to the owner";
    return 0;
  }

  // Waits until every link of `device` has finished its history exchange.
  bool settled(TestDevice& device) {
    // A device with no links counts as settled too, so a true result says nothing about whether a
    // link exists.
    for (const auto& [id, link] : device.node().links()) {
      // Both have to be clear: a short page of identifiers empties the queue while the entries it
      // listed are still on request.
      if (!link.sync.queue.empty() || link.sync.entry_request) return false;
    }
    return true;
  }
};

TEST_F(HistoryTest, ReturningDeviceCatchesUpInPagesOnEveryChannelItMayView) {
  const std::uint64_t random = channel_named("random");
  for (int i = 0; i < 3; ++i) say(*owner_, general_, "before " + std::to_string(i));
  ASSERT_TRUE(run([&] { return posts(*far_, general_).size() == 3; }));

  ASSERT_TRUE(far_->restart());
  ASSERT_TRUE(run([&] { return !owner_->linked_to(*far_, server_); }));
  // 40 posts a channel are more than the 32 identifiers a full page holds, so one page cannot
  // cover what far missed.
  for (int i = 0; i < 40; ++i) {
    say(*owner_, general_, "general " + std::to_string(i));
    say(*near_, random, "random " + std::to_string(i));
    say(*near_, kHiddenChannel, "inner " + std::to_string(i));
  }
  // The posts near made have to be in the owner's log before far comes back, so that the owner can
  // serve them.
  ASSERT_TRUE(run([&] { return posts(*owner_, random).size() == 40; }));

  connect(*far_);
  ASSERT_TRUE(run([&] {
    return posts(*far_, general_).size() == 43 && posts(*far_, random).size() == 40 &&
           settled(*far_);
  }, std::chrono::seconds(20)));
  EXPECT_TRUE(posts(*far_, kHiddenChannel).empty());

  // With equal logs the summaries agree: no page of identifiers is walked through again.
  far_->node().resync_link(link_to_owner(*far_));
  // Watched on each pass, because the cursor is cleared when the last page is done and a look at
  // the end would miss it.
  bool paged = false;
  ASSERT_TRUE(run([&] {
    const LinkState* link = far_->node().find_link(link_to_owner(*far_));
    paged = paged || (link && link->sync.page_cursor.has_value());
    return settled(*far_);
  }));
  EXPECT_FALSE(paged);
}

TEST_F(HistoryTest, IdentifiersAskForWhatIsMissingAndMoveThePageOn) {
  const Id16 known = say(*owner_, general_, "known");
  ASSERT_TRUE(run([&] { return post_on(*far_, known).has_value() && settled(*far_); }));
  const std::uint64_t link_id = link_to_owner(*far_);

  std::vector<Id16> full_page;
  for (std::uint8_t i = 1; i <= 32; ++i) full_page.push_back(Id16{i});
  // The made-up identifiers are ones far lacks; one is swapped for a post it holds. The sort then
  // restores the ascending order a page must have, since it is not known in advance where that
  // post's identifier belongs.
  full_page[5] = known;
  std::sort(full_page.begin(), full_page.end());

  struct Case {
    const char* name;
    std::vector<Id16> ids;
    bool finishes;
  };
  const Case cases[] = {
      {"full page", full_page, false},
      {"short page", {full_page.begin(), full_page.end() - 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkState* link = far_->node().find_link(link_id);
    ASSERT_NE(link, nullptr);
    // Puts the link where it would be just after asking for the first page of general: no cursor
    // yet, and an answer awaited.
    link->sync.queue = {general_};
    link->sync.page_cursor.reset();
    link->sync.awaiting_ids = far_->node().clock().now();

    // A stale answer, for another page, changes nothing.
    ASSERT_TRUE(far_->node().history().handle_have_ids(
        link_id, ControlPacket::HaveIds{general_, Id16{9}, c.ids}));
    EXPECT_TRUE(link->sync.awaiting_ids.has_value());
    EXPECT_FALSE(link->sync.entry_request.has_value());

    ASSERT_TRUE(far_->node().history().handle_have_ids(
        link_id, ControlPacket::HaveIds{general_, std::nullopt, c.ids}));
    EXPECT_FALSE(link->sync.awaiting_ids.has_value());
    ASSERT_TRUE(link->sync.entry_request.has_value());
    std::vector<Id16> missing = c.ids;
    // The short page drops the last identifier, which may be the known one; erase then removes
    // nothing and the expectation still holds.
    std::erase(missing, known);
    EXPECT_EQ(link->sync.entry_request->ids, missing);
    if (c.finishes) {
      EXPECT_TRUE(link->sync.queue.empty());
      EXPECT_FALSE(link->sync.page_cursor.has_value());
    } else {
      // A full page may have more behind it, so the channel stays at the front and the cursor
      // takes the last identifier listed, whether or not it was missing.
      EXPECT_EQ(link->sync.queue.front(), general_);
      EXPECT_EQ(link->sync.page_cursor, c.ids.back());
      EXPECT_TRUE(link->sync.next_page_at.has_value());
    }
    // A second answer to the same request is ignored.
    EXPECT_TRUE(far_->node().history().handle_have_ids(
        link_id, ControlPacket::HaveIds{general_, link->sync.page_cursor, c.ids}));
    // The next case checks that a stale answer makes no request, so it has to start without one.
    link->sync.entry_request.reset();
  }
}

TEST_F(HistoryTest, PagesThatWereNotAskedForAreRefused) {
  const Id16 asked = say(*owner_, general_, "asked");
  const Id16 other = say(*owner_, general_, "other");
  ASSERT_TRUE(run([&] { return post_on(*far_, other).has_value() && settled(*far_); }));
  auto entry_of = [&](const Id16& id) { 
    return log_entry(owner_->node().store(), server_, id)->value();
  };

  const std::uint64_t link_id = link_to_owner(*near_);
  const std::vector<Entry> unasked = {entry_of(other)};
  // The identifier was asked for, but one request is good for one copy of it.
  const std::vector<Entry> twice = {entry_of(asked), entry_of(asked)};
  const std::vector<std::vector<Entry>> refused = {unasked, twice};
  for (const std::vector<Entry>& entries : refused) {
    LinkState* link = near_->node().find_link(link_id);
    // Set anew on each turn, because a refused page also drops the request.
    link->sync.entry_request = OutstandingEntryRequest{general_, {asked}, {}};
    EXPECT_EQ(near_->node()
                  .history()
                  .handle_history_page(link_id, ControlPacket::HistoryPage{general_, entries})
                  .error()
                  .message,
              kUnexpectedHistory);
    EXPECT_FALSE(link->sync.entry_request.has_value());
  }
  // With no request out, even a requested-looking page is unexpected.
  EXPECT_EQ(near_->node()
                .history()
                .handle_history_page(link_id,
                                     ControlPacket::HistoryPage{general_, {entry_of(asked)}})
                .error()
                .message,
            kUnexpectedHistory);
}

TEST_F(HistoryTest, OfferedChannelsAreQueuedOnceAndOnlyWhenViewable) {
  // Otherwise an exchange still running could change the queue that is filled by hand below.
  ASSERT_TRUE(run([&] { return settled(*far_) && settled(*owner_); }));
  const std::uint64_t link_id = link_to_owner(*far_);
  const std::uint64_t random = channel_named("random");
  LinkState* link = far_->node().find_link(link_id);
  link->sync.queue = {general_};

  // Queued: random. Skipped: general (already queued), the hidden channel (far may not view
  // it), an unknown channel, and random again.
  ASSERT_TRUE(far_->node().history().handle_sync_channels(
      link_id, ControlPacket::SyncChannels{{general_, kHiddenChannel, random, 0xBAD, random}}));
  EXPECT_EQ(link->sync.queue, (std::deque<std::uint64_t>{general_, random}));

  // Every element is a channel that far may view and has queued, so the length alone causes the
  // refusal.
  const std::vector<std::uint64_t> too_many(kMaxChannelList + 1, random);
  EXPECT_EQ(far_->node()
                .history()
                .handle_sync_channels(link_id, ControlPacket::SyncChannels{too_many})
                .error()
                .message,
            kInvalidChannelList);
  link->sync.queue.clear();
}

}  // namespace
}  // namespace qv::test
