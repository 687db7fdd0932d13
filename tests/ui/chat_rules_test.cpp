// The text channel's rules as tables: the message row's geometry and colours, day separators,
// sizes, chips and previews; the delivery line, the typing line and the composer's decisions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "model/community.h"
#include "model/text_rules.h"
#include "support/temp_dir.h"
#include "ui/chat/message_rules.h"
#include "ui/chat/view_rules.h"
#include "ui/style/theme.h"

namespace qv::test {
namespace {

PublicKey key_n(std::uint8_t n) {
  PublicKey key;
  key.bytes.fill(n);
  return key;
}

bool same(Rgba a, Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

const UtcOffset kUtc = [](std::int64_t) { return std::int64_t{0}; };
const UtcOffset kPlusTwo = [](std::int64_t) { return std::int64_t{7200}; };

TEST(MessageRulesTest, LoadEarlierShowsOnlyForAFullPage) {
  EXPECT_TRUE(shows_load_earlier(100, 100));
  EXPECT_FALSE(shows_load_earlier(99, 100));
  EXPECT_FALSE(shows_load_earlier(0, 100));
  EXPECT_TRUE(shows_load_earlier(200, 200));
}

TEST(MessageRulesTest, RowGeometryFollowsTheWidthPinAndReactions) {
  // W = 112 + 70 + 18: the text is 112 wide, so reactions take 2 columns.
  const RowGeometry narrow_text = row_geometry(200, false, 3);
  EXPECT_EQ(narrow_text.left_column, 56);  // below 385
  const RowGeometry g = row_geometry(112 + 56 + 18, false, 3);
  EXPECT_EQ(g.text_width, 112);
  EXPECT_EQ(g.reaction_columns, 2);
  EXPECT_EQ(g.reaction_rows, 2);
  EXPECT_EQ(message_row_height(g, 20, false, false) - message_row_height(row_geometry(186, false, 0), 20, false, false), 62);

  const RowGeometry wide = row_geometry(600, false, 0);
  EXPECT_EQ(wide.left_column, 70);
  EXPECT_EQ(wide.avatar, 39);
  EXPECT_EQ(wide.reaction_rows, 0);
  // The pin mark takes 24 points from the name.
  EXPECT_EQ(wide.name_width - row_geometry(600, true, 0).name_width, 24);
  EXPECT_EQ(row_geometry(100, true, 0).name_width, 48);  // never narrower
  EXPECT_EQ(row_geometry(40, false, 1).reaction_columns, 1);

  struct Case {
    bool replies, file;
    float height;
  };
  for (const Case c : {Case{false, false, 66}, Case{true, false, 90}, Case{false, true, 115},
                       Case{true, true, 139}}) {
    EXPECT_EQ(message_row_height(wide, 20, c.replies, c.file), c.height);
  }
}

TEST(MessageRulesTest, AuthorColourComesFromTheLowestRoleIdUnlessOwner) {
  ServerState server;
  Policy& p = server.policy.policy;
  const PublicKey owner = key_n(1), both = key_n(2), nine = key_n(3), none = key_n(4),
                  gone = key_n(5), stranger = key_n(6);
  p.owner = owner;
  p.roles[3] = Role{3, "Three", 1, 0};
  p.roles[7] = Role{7, "Seven", 4, 0};
  p.roles[8] = Role{8, "Nine", 9, 0};
  p.members[owner].roles = {7};
  p.members[both].roles = {7, 3};
  p.members[nine].roles = {8};
  p.members[none];
  p.members[gone].roles = {77};
  struct Case {
    const char* what;
    PublicKey key;
    Rgba want;
  };
  const Case cases[] = {
      {"owner, whatever its roles", owner, colour::kAccent},
      {"roles 3 and 7 give role 3's index 1", both, kColourPalette[1]},
      {"index 9 wraps to 2", nine, kColourPalette[2]},
      {"member without roles", none, colour::kText},
      {"role since removed", gone, colour::kText},
      {"no member", stranger, colour::kText},
  };
  for (const Case& c : cases) EXPECT_TRUE(same(author_colour(server, c.key), c.want)) << c.what;
}

TEST(MessageRulesTest, DaysTimesAndSeparators) {
  const std::int64_t jan5_2359 = 1'736'121'540'000;  // 2025-01-05 23:59 UTC
  const std::int64_t jan6_0004 = jan5_2359 + 5 * 60'000;
  EXPECT_NE(local_day(jan5_2359, kUtc), local_day(jan6_0004, kUtc));
  // Two hours east both lie on 6 January.
  EXPECT_EQ(local_day(jan5_2359, kPlusTwo), local_day(jan6_0004, kPlusTwo));
  EXPECT_EQ(day_label(jan5_2359, jan6_0004, kUtc), "Jan 5, 2025");
  EXPECT_EQ(day_label(jan6_0004, jan6_0004 + 3'600'000, kUtc), "Today");
  EXPECT_EQ(day_label(-1, 10'000'000'000, kUtc), "Dec 31, 1969");

  struct Case {
    std::int64_t ms;
    bool edited;
    const char* want;
  };
  const std::int64_t midnight = 1'735'689'600'000;  // 2025-01-01 00:00 UTC
  const Case cases[] = {
      {midnight, false, "12:00 AM"},
      {midnight + 7 * 60'000, false, "12:07 AM"},
      {midnight + 12 * 3'600'000, false, "12:00 PM"},
      {midnight + (15 * 60 + 7) * 60'000, true, "3:07 PM  \u00B7  edited"},
      {midnight + (23 * 60 + 59) * 60'000, false, "11:59 PM"},
  };
  for (const Case& c : cases) EXPECT_EQ(time_line(c.ms, c.edited, kUtc), c.want) << c.ms;
}

TEST(MessageRulesTest, AttachmentsShowSizeAndTheActionTheDiskAllows) {
  struct Case {
    std::uint64_t bytes, kib;
  };
  for (const Case c : {Case{1, 1}, Case{1024, 1}, Case{2048, 2}, Case{2049, 3}, Case{0, 0}}) {
    EXPECT_EQ(size_in_kib(c.bytes), c.kib) << c.bytes;
  }
  TempDir dir;
  const auto file = dir.path() / "stored";
  std::ofstream(file) << "x";
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_EQ(attachment_action(file), AttachmentAction::SaveACopy);
  EXPECT_EQ(attachment_action(dir.path() / "folder"), AttachmentAction::DownloadFromSender);
  EXPECT_EQ(attachment_action(dir.path() / "missing"), AttachmentAction::DownloadFromSender);
  EXPECT_EQ(attachment_hover_text(AttachmentAction::SaveACopy, 2049), "Save a copy \u00B7 3 KiB");
  EXPECT_EQ(attachment_hover_text(AttachmentAction::DownloadFromSender, 1),
            "Download from sender \u00B7 1 KiB");
}

TEST(MessageRulesTest, ChipsToggleTheOwnReactionAndPreviewsFallBack) {
  const PublicKey self = key_n(1), other = key_n(2);
  Post post;
  post.id.fill(7);
  post.channel_id = 4;
  post.reactions[0] = {self, other};
  post.reactions[3] = {other};
  EXPECT_EQ(chip_click(post, 0, self), (EntryBody::Reaction{post.id, 0, false}));
  EXPECT_EQ(chip_click(post, 3, self), (EntryBody::Reaction{post.id, 3, true}));

  ServerState server;
  server.policy.policy.members[other].profile.display_name = "Bo";
  Post target = post;
  target.author = other;
  target.text = "earlier";
  EXPECT_EQ(reply_preview(target, 4, server), "Bo   earlier");
  EXPECT_EQ(reply_preview(std::nullopt, 4, server), "Original unavailable");
  EXPECT_EQ(reply_preview(target, 5, server), "Original unavailable");
  target.deleted = true;
  EXPECT_EQ(reply_preview(target, 4, server), "Original unavailable");
}

TEST(ChannelViewRulesTest, TheDeliveryLineTakesTheFirstRowThatApplies) {
  using R = DeliveryRoute;
  const auto facts = [](R route) {
    DeliveryFacts f;
    f.route = route;
    f.mailbox_tracked = true;
    return f;
  };
  struct Case {
    const char* what;
    DeliveryFacts facts;
    std::string_view text, button;
  };
  DeliveryFacts waiting = facts(R::MailboxOnly);
  waiting.awaiting_receipt = waiting.attachment = waiting.mailbox_full = true;
  waiting.mailbox_tracked = false;
  DeliveryFacts file_mailbox = facts(R::MailboxOnly);
  file_mailbox.attachment = true;
  DeliveryFacts file_direct = facts(R::Direct);
  file_direct.attachment = true;
  file_direct.mailbox_ready = true;
  DeliveryFacts untracked = facts(R::Direct);
  untracked.mailbox_tracked = false;
  untracked.mailbox_ready = true;
  DeliveryFacts full_direct = facts(R::Direct), full_none = facts(R::None);
  full_direct.mailbox_full = full_none.mailbox_full = true;
  DeliveryFacts refresh_direct = facts(R::Direct), refresh_none = facts(R::None);
  refresh_direct.needs_key_refresh = refresh_none.needs_key_refresh = true;
  DeliveryFacts ready = facts(R::Direct);
  ready.mailbox_ready = true;
  DeliveryFacts error = facts(R::None);
  error.mailbox_error = true;
  const Case cases[] = {
      {"a waiting receipt overrides every row", waiting, "Waiting for mailbox receipt\u2026", ""},
      {"file with the mailbox only", file_mailbox, "Files need a member online", ""},
      {"file sent directly", file_direct, "Direct + encrypted mailbox", "Details"},
      {"no mailbox status, members connected", untracked, "Reconnect to the owner", "Details"},
      {"mailbox only", facts(R::MailboxOnly), "Encrypted offline delivery", "Mailbox"},
      {"full, direct", full_direct, "Direct \u00B7 mailbox full", "Details"},
      {"full, no route", full_none, "Channel mailbox full", "Details"},
      {"refused, direct", refresh_direct, "Direct \u00B7 will retry mailbox", "Details"},
      {"refused, no route", refresh_none, "Reconnect for access", "Details"},
      {"ready", ready, "Direct + encrypted mailbox", "Details"},
      {"not ready, direct", facts(R::Direct), "Direct \u00B7 will retry mailbox", "Details"},
      {"not ready, with an error", error, "Mailbox unavailable", "Details"},
      {"not ready yet", facts(R::None), "Connecting to mailbox\u2026", "Details"},
  };
  for (const Case& c : cases) {
    const DeliveryLine line = delivery_line(c.facts);
    EXPECT_EQ(line.text, c.text) << c.what;
    EXPECT_EQ(line.button, c.button) << c.what;
  }
}

TEST(ChannelViewRulesTest, TypingSentenceJoinsNamesWithAnd) {
  EXPECT_EQ(typing_sentence({}), "");
  EXPECT_EQ(typing_sentence({"Ann"}), "Ann is typing\u2026");
  EXPECT_EQ(typing_sentence({"Ann", "Bo"}), "Ann and Bo are typing\u2026");
  EXPECT_EQ(typing_sentence({"Ann", "Bo", "Cy"}), "Ann and Bo and Cy are typing\u2026");
}

TEST(ComposerRulesTest, HeightStaysWithinItsBounds) {
  EXPECT_EQ(composer_height(800, 0), 51);
  EXPECT_EQ(composer_height(800, 60), 84);
  EXPECT_EQ(composer_height(800, 400), 133);
  EXPECT_EQ(composer_height(100, 400), 51);  // 0.38 × 100 is below the floor
  EXPECT_EQ(composer_height(200, 400), 76);
}

TEST(ComposerRulesTest, TheSendButtonFollowsRouteWaitAndAttachment) {
  using R = DeliveryRoute;
  struct Case {
    const char* what;
    bool waiting;
    R route;
    bool attachment, editing, empty;
    bool allowed, lit;
    std::uint16_t icon;
    std::string_view hover;
  };
  const std::string_view send = "Send with Enter \u00B7 New line with Shift+Enter";
  const Case cases[] = {
      {"direct", false, R::Direct, false, false, false, true, true, 1899, send},
      {"direct, only spaces", false, R::Direct, false, false, true, true, false, 1899, send},
      {"spaces with a file", false, R::Direct, true, false, true, true, true, 1899, send},
      {"editing", false, R::Direct, false, true, false, true, true, 459, send},
      {"mailbox", false, R::MailboxOnly, false, false, false, true, true, 1899, send},
      {"file, mailbox only", false, R::MailboxOnly, true, false, false, false, false, 1899,
       "File sharing needs a member online"},
      {"waiting", true, R::Direct, false, false, false, false, false, 628,
       "Waiting for confirmation"},
      {"no route", false, R::None, false, false, false, false, false, 1899,
       "Another member with access must be online unless the mailbox is connected"},
  };
  for (const Case& c : cases) {
    const SendButton b = send_button(c.waiting, c.route, c.attachment, c.editing, c.empty);
    EXPECT_EQ(b.allowed, c.allowed) << c.what;
    EXPECT_EQ(b.lit, c.lit) << c.what;
    EXPECT_EQ(b.icon, c.icon) << c.what;
    EXPECT_EQ(b.hover, c.hover) << c.what;
  }
}

TEST(ComposerRulesTest, EmojiGoAtTheEndAndNeverPastTheLimit) {
  std::string draft = "hi there";
  EXPECT_TRUE(append_emoji(draft, "\U0001F44D", 4000));
  EXPECT_EQ(draft, "hi there\U0001F44D");
  std::string full(3999, 'a');
  EXPECT_TRUE(append_emoji(full, "\u2764", 4000));
  EXPECT_EQ(scalar_count(full), 4000u);
  EXPECT_FALSE(append_emoji(full, "\u2764", 4000));
  EXPECT_EQ(scalar_count(full), 4000u);

  EXPECT_EQ(trimmed("  \u3000hello world\u00A0 \n"), "hello world");
  EXPECT_EQ(trimmed(" \t "), "");
  for (const std::string_view text : {"", " \t ", "\u3000\u00A0\n", " a ", "\u00A0\U0001F44D", "x"}) {
    EXPECT_EQ(trimmed_empty(text), trimmed(text).empty()) << text;
  }
}

TEST(ChannelViewRulesTest, OnlyTheOwnerAloneInTheFirstChannelIsGreetedAsNew) {
  EXPECT_TRUE(fresh_server(1, true, true));
  EXPECT_FALSE(fresh_server(2, true, true));
  EXPECT_FALSE(fresh_server(1, false, true));
  EXPECT_FALSE(fresh_server(1, true, false));
  char buffer[64];
  EXPECT_EQ(greeting_title(true, "Crew", "general", buffer), "Welcome to Crew");
  EXPECT_EQ(greeting_title(false, "Crew", "general", buffer), "#general");
  EXPECT_EQ(greeting_subtitle(false, "Plans for Friday", "general", buffer), "Plans for Friday");
  EXPECT_EQ(greeting_subtitle(false, "", "general", buffer), "This is the beginning of #general.");
  EXPECT_TRUE(greeting_tall(true, 418));
  EXPECT_FALSE(greeting_tall(true, 400));
  EXPECT_FALSE(greeting_tall(false, 800));
}

}  // namespace
}  // namespace qv::test
