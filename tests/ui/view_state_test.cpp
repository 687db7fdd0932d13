/*
 * Exercises ViewState without drawing: what note_activity does to drafts and to the open channel's
 * search and composer state, and what enter_channel hands back on a second visit. Times are passed
 * in as offsets from kStart, so no test sleeps or reads a clock.
 */
#include "ui/mod/view_state.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

Draft text_draft(std::string text) {
  Draft draft;
  draft.text = std::move(text);
  return draft;
}

const Instant kStart{std::chrono::seconds(50)};

TEST(ViewStateTest, NotingActivityTwiceKeepsTheFirstPendingInstant) {
  ViewState view;
  view.composer_drafts[{1, 2}] = text_draft("sent already");
  view.note_activity(1, 2, false, kStart);
  // The second call changes neither member: the key is already in the set, and an instant that
  // moved with each call would lose when the wait began.
  view.note_activity(1, 2, false, kStart + std::chrono::seconds(3));
  EXPECT_EQ(view.pending_since, kStart);
  EXPECT_EQ(view.pending_drafts, (std::set<ChannelKey>{{1, 2}}));
  // The delivered text is done: what the next save writes for the pair is an empty draft.
  EXPECT_EQ(view.draft({1, 2}), Draft{});
}

TEST(ViewStateTest, NotingActivityOnTheOpenChannelClosesItsSearchAndComposerState) {
  ViewState view;
  view.enter_channel(1, 2, 0, kStart);
  view.search_text = "cats";
  view.pinned_only = true;
  view.reply_to = Id16{};
  view.emoji_open = true;
  view.attachment = "/tmp/a.png";
  view.note_activity(1, 2, true, kStart);
  EXPECT_FALSE(view.search_text);
  EXPECT_FALSE(view.pinned_only);
  EXPECT_FALSE(view.reply_to);
  EXPECT_FALSE(view.emoji_open);
  EXPECT_FALSE(view.attachment);
  EXPECT_TRUE(view.scroll_to_bottom);

  // Activity elsewhere leaves the open channel's view alone.
  view.search_text = "dogs";
  view.note_activity(1, 3, false, kStart);
  EXPECT_EQ(view.search_text, "dogs");
}

TEST(ViewStateTest, ChannelsRememberWhereTheyWereLeft) {
  ViewState view;
  EXPECT_EQ(view.enter_channel(1, 2, 100, kStart), std::nullopt);
  view.enter_channel(1, 3, 200, kStart + std::chrono::seconds(1));
  // Channel 2 was left when channel 3 was entered, so the answer carries that call's marker, 200,
  // and its instant, not the 100 of the first entry or the 300 of this one.
  const auto back = view.enter_channel(1, 2, 300, kStart + std::chrono::seconds(2));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->marker_ms, 200);
  EXPECT_EQ(back->left_at, kStart + std::chrono::seconds(1));
  EXPECT_EQ(view.open_channel, (ChannelKey{1, 2}));
}

}  // namespace
}  // namespace qv
