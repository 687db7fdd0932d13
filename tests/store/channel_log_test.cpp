#include "store/channel_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/random.h"
#include "model/community.h"
#include "model/permissions.h"
#include "model/sender_proof.h"
#include "model/sender_tree.h"
#include "store/drafts.h"
#include "store/mail_copies.h"
#include "store_fixture.h"
#include "support/hex.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

// At 2^63 and above, so that every statement has to bind it with the same bits.
constexpr std::uint64_t kServer = 0x8000'0000'0000'0005;
constexpr std::uint64_t kChannelA = 10;
constexpr std::uint64_t kChannelB = 20;
constexpr std::uint64_t kModeratorRole = 1;
constexpr std::int64_t kNow = 1'700'000'000'000;  // the fixture's clock
constexpr std::int64_t kT = kNow - 1'000'000;     // entries are signed from here on

Event picnic(std::string title = "Picnic") {
  return Event{std::move(title), kNow + 3'600'000, 90, "By the lake"};
}

// A server with two text channels, A and B. Olive owns it, Mia holds the Moderator role (pins
// and removals of anyone's posts), Bob is a plain member.
class ChannelLogTest : public test::StoreFixture {
 protected:
  ChannelLogTest() {
    Policy& policy = server_.policy;
    policy.server_id = kServer;
    policy.owner = olive_.public_key();
    policy.revision = 1;
    policy.name = "Crew";
    policy.roles[kEveryoneRole] =
        Role{kEveryoneRole, "Everyone", 0,
             VIEW_CHANNELS | SEND_MESSAGES | REACT_TO_MESSAGES | SHARE_FILES | PLAN_EVENTS | RSVP};
    policy.roles[kModeratorRole] = Role{kModeratorRole, "Moderator", 1, PIN_MESSAGES | MODERATE};
    policy.members[olive_.public_key()] = Member{Profile{"Olive", 0, ""}, {}, 0, 1, {}};
    policy.members[mia_.public_key()] = Member{Profile{"Mia", 1, ""}, {kModeratorRole}, 0, 2, {}};
    policy.members[bob_.public_key()] = Member{Profile{"Bob", 2, ""}, {}, 0, 3, {}};
    for (const std::uint64_t id : {kChannelA, kChannelB}) {
      ChannelRecord record;
      record.server_id = kServer;
      record.revision = 1;
      record.channel.id = id;
      record.channel.name = id == kChannelA ? "general" : "random";
      server_.channels.push_back(record);
    }
  }

  Entry sign(const SigningKey& who, EntryBody body, std::int64_t at,
             std::uint64_t channel = kChannelA) {
    ManualClock when(at);
    return Entry::sign(who, server_.policy, channel, std::move(body), when, random_);
  }

  Result<bool> apply(std::vector<Entry> entries) {
    return apply_entries(store(), entries, server_, clock_);
  }

  std::optional<Post> stored_post(const Entry& root) {
    auto found = post(store(), kServer, Entry::id(root));
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : std::nullopt;
  }

  bool logged(const Entry& entry) { return *has_log_entry(store(), Entry::id(entry)); }

  SigningKey olive_ = SigningKey::from_seed(filled(1));
  SigningKey mia_ = SigningKey::from_seed(filled(2));
  SigningKey bob_ = SigningKey::from_seed(filled(3));
  SignedPolicy server_;
  SeededRandom random_{filled(9)};
};

// One table of rules decides both whether a change of a known post is stored and whether it
// takes effect when the post is rebuilt: a change that is permitted changes the post, one that
// is not leaves it exactly as it was.
TEST_F(ChannelLogTest, ChangeRulesDecideStorageAndEffectAlike) {
  const Entry message = sign(bob_, EntryBody::Message{"hi", {}, {}}, kT);
  const Entry event = sign(bob_, EntryBody::Event{picnic()}, kT);
  const Id16 m = Entry::id(message);
  const Id16 e = Entry::id(event);
  struct Case {
    const char* what;
    const Entry* post;
    const SigningKey* by;
    bool moderator;
    EntryBody body;
    bool permitted;
    std::uint64_t channel = kChannelA;
  };
  const Case cases[] = {
      {"edit by the author", &message, &bob_, false, EntryBody::Edit{m, "hey"}, true},
      {"edit by a moderator", &message, &mia_, true, EntryBody::Edit{m, "hey"}, false},
      {"edit of an event", &event, &bob_, false, EntryBody::Edit{e, "hey"}, false},
      {"removal by the author", &message, &bob_, false, EntryBody::Removal{m}, true},
      {"removal by a moderator", &message, &mia_, true, EntryBody::Removal{m}, true},
      {"removal by someone else", &message, &olive_, false, EntryBody::Removal{m}, false},
      {"removal of an event", &event, &bob_, false, EntryBody::Removal{e}, true},
      {"reaction", &message, &olive_, false, EntryBody::Reaction{m, 3, true}, true},
      {"reaction to an event", &event, &olive_, false, EntryBody::Reaction{e, 3, true}, false},
      {"pin", &message, &mia_, true, EntryBody::Pin{m, true}, true},
      {"pin of an event", &event, &mia_, true, EntryBody::Pin{e, true}, false},
      {"event edit by the author", &event, &bob_, false, EntryBody::EventEdit{e, picnic("BBQ")},
       true},
      {"event edit by a moderator", &event, &mia_, true, EntryBody::EventEdit{e, picnic("BBQ")},
       false},
      {"event edit of a message", &message, &bob_, false, EntryBody::EventEdit{m, picnic("BBQ")},
       false},
      {"answer", &event, &olive_, false, EntryBody::Rsvp{e, RsvpAnswer::Maybe}, true},
      {"answer to a message", &message, &olive_, false, EntryBody::Rsvp{m, RsvpAnswer::Maybe},
       false},
      {"edit from another channel", &message, &bob_, false, EntryBody::Edit{m, "hey"}, false,
       kChannelB},
      {"removal from another channel", &message, &mia_, true, EntryBody::Removal{m}, false,
       kChannelB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Post before = *post_from_entry(*c.post);
    const Entry change = sign(*c.by, c.body, kT + 1, c.channel);
    EXPECT_EQ(change_permitted(before, change, c.moderator), c.permitted);
    Post after = before;
    apply_change(after, change, c.moderator);
    EXPECT_EQ(after != before, c.permitted);

    // A removed post is past changing, though a change of it may still be stored.
    Post removed = before;
    removed.deleted = true;
    Post untouched = removed;
    apply_change(untouched, change, c.moderator);
    EXPECT_EQ(untouched, removed);
  }
}

// Edits (two at the same time: the greater identifier wins), reactions withdrawn down to an
// empty index, pins and unpins, a moderator's removal with changes before and after it,
// answers replaced and an event edit. Every entry passes its rules in any order, so every
// order, in one batch or one entry at a time, must give the same posts and summaries.
TEST_F(ChannelLogTest, AnyArrivalOrderGivesTheSamePostsAndSummaries) {
  const Entry m1 = sign(bob_, EntryBody::Message{"Hello World", {}, {}}, kT + 100);
  const Id16 p1 = Entry::id(m1);
  const Entry m2 = sign(olive_, EntryBody::Message{"Second", p1, {}}, kT + 110);
  const Id16 p2 = Entry::id(m2);
  const Entry ev = sign(bob_, EntryBody::Event{picnic()}, kT + 120);
  const Id16 p3 = Entry::id(ev);
  const Entry tie_a = sign(bob_, EntryBody::Edit{p1, "tie a"}, kT + 300);
  const Entry tie_b = sign(bob_, EntryBody::Edit{p1, "tie b"}, kT + 300);
  const std::vector<Entry> entries = {
      m1,
      m2,
      ev,
      sign(olive_, EntryBody::Message{"elsewhere", {}, {}}, kT + 130, kChannelB),
      sign(bob_, EntryBody::Edit{p1, "first edit"}, kT + 200),
      tie_a,
      tie_b,
      sign(mia_, EntryBody::Reaction{p1, 0, true}, kT + 210),
      sign(olive_, EntryBody::Reaction{p1, 0, true}, kT + 220),
      sign(mia_, EntryBody::Reaction{p1, 0, false}, kT + 230),
      sign(mia_, EntryBody::Reaction{p1, 5, true}, kT + 240),
      sign(mia_, EntryBody::Reaction{p1, 5, false}, kT + 250),
      sign(mia_, EntryBody::Pin{p1, true}, kT + 330),
      sign(mia_, EntryBody::Pin{p1, false}, kT + 340),
      sign(mia_, EntryBody::Pin{p1, true}, kT + 350),
      sign(mia_, EntryBody::Pin{p2, true}, kT + 255),
      sign(bob_, EntryBody::Reaction{p2, 1, true}, kT + 260),
      sign(mia_, EntryBody::Removal{p2}, kT + 270),
      sign(bob_, EntryBody::Reaction{p2, 2, true}, kT + 280),
      sign(olive_, EntryBody::Edit{p2, "too late"}, kT + 290),
      sign(bob_, EntryBody::Rsvp{p3, RsvpAnswer::Going}, kT + 300),
      sign(olive_, EntryBody::Rsvp{p3, RsvpAnswer::CantGo}, kT + 305),
      sign(bob_, EntryBody::Rsvp{p3, RsvpAnswer::Maybe}, kT + 310),
      sign(bob_, EntryBody::EventEdit{p3, picnic("BBQ")}, kT + 320),
  };

  ASSERT_EQ(apply(entries), true);
  const std::string tie_winner = Entry::id(tie_a) > Entry::id(tie_b) ? "tie a" : "tie b";
  Post first = *post_from_entry(m1);
  first.text = tie_winner;
  first.edited = true;
  first.pinned = true;
  first.reactions[0] = {olive_.public_key()};
  EXPECT_EQ(stored_post(m1), first);
  Post second = *post_from_entry(m2);
  second.deleted = true;  // and unpinned; the reaction from before the removal stays
  second.reactions[1] = {bob_.public_key()};
  EXPECT_EQ(stored_post(m2), second);
  Post event = *post_from_entry(ev);
  event.event = picnic("BBQ");
  event.edited = true;
  event.rsvps = {{bob_.public_key(), RsvpAnswer::Maybe}, {olive_.public_key(), RsvpAnswer::CantGo}};
  EXPECT_EQ(stored_post(ev), event);
  // Posts stay at their root's time, however late their changes.
  EXPECT_EQ(rows("SELECT ts FROM posts ORDER BY ts"),
            (std::vector<std::string>{std::to_string(kT + 100), std::to_string(kT + 110),
                                      std::to_string(kT + 120), std::to_string(kT + 130)}));

  const std::string posts_sql =
      "SELECT id,server,channel,ts,deleted,pinned,event,body,data FROM posts ORDER BY id";
  const std::vector<std::string> expected_posts = rows(posts_sql);
  const Id16 summary_a = *log_summary(store(), kServer, kChannelA);
  const Id16 summary_b = *log_summary(store(), kServer, kChannelB);
  EXPECT_EQ(expected_posts.size(), 4u);
  EXPECT_NE(summary_a, summary_b);

  std::mt19937 shuffle(7);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    std::vector<Entry> order = entries;
    if (round == 0) {
      std::reverse(order.begin(), order.end());
    } else {
      std::shuffle(order.begin(), order.end(), shuffle);
    }
    auto other = Store::open(dir_.path() / ("device" + std::to_string(round)));
    ASSERT_TRUE(other);
    if (round % 8 == 1) {
      for (const Entry& entry : order) {
        ASSERT_EQ(apply_entries(*other, std::span(&entry, 1), server_, clock_), true);
      }
    } else {
      ASSERT_EQ(apply_entries(*other, order, server_, clock_), true);
    }
    EXPECT_EQ(test::rows(other->database(), posts_sql), expected_posts);
    EXPECT_EQ(log_summary(*other, kServer, kChannelA), summary_a);
    EXPECT_EQ(log_summary(*other, kServer, kChannelB), summary_b);
  }

  // The same batch again adds nothing.
  EXPECT_EQ(apply(entries), false);
}

// A change whose post is not stored yet is kept without a check; the rules apply once the post
// is there, and from then on refuse what they would not let take effect.
TEST_F(ChannelLogTest, ChangesAheadOfTheirPost) {
  const Entry message = sign(bob_, EntryBody::Message{"hi", {}, {}}, kT);
  const Id16 id = Entry::id(message);
  const Entry reaction = sign(olive_, EntryBody::Reaction{id, 4, true}, kT + 10);
  const Entry foreign_edit = sign(olive_, EntryBody::Edit{id, "not yours"}, kT + 20);
  const Entry from_b = sign(bob_, EntryBody::Edit{id, "from B"}, kT + 30, kChannelB);

  ASSERT_EQ(apply({reaction, foreign_edit, from_b}), true);
  EXPECT_TRUE(logged(reaction) && logged(foreign_edit) && logged(from_b));
  EXPECT_EQ(rows("SELECT count(*) FROM posts"), std::vector<std::string>{"0"});

  ASSERT_EQ(apply({message}), true);
  Post expected = *post_from_entry(message);
  expected.reactions[4] = {olive_.public_key()};
  EXPECT_EQ(stored_post(message), expected);

  // Now that the post is known the same kinds of change are refused outright.
  const Entry second_foreign = sign(olive_, EntryBody::Edit{id, "still not yours"}, kT + 40);
  const Entry second_b = sign(bob_, EntryBody::Edit{id, "from B again"}, kT + 50, kChannelB);
  for (const Entry& refused : {second_foreign, second_b}) {
    const Result<bool> appended = append_entry(store(), refused, server_, std::nullopt, clock_);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message, kChangeNotPermitted);
    EXPECT_FALSE(logged(refused));
  }
  // In a batch a refused change is skipped and the rest is stored.
  const Entry pin = sign(mia_, EntryBody::Pin{id, true}, kT + 60);
  EXPECT_EQ(apply({second_foreign, pin, second_b}), true);
  EXPECT_TRUE(logged(pin));
  EXPECT_FALSE(logged(second_foreign) || logged(second_b));
  expected.pinned = true;
  EXPECT_EQ(stored_post(message), expected);
}

// An entry given up half-way, because a stored record it needs does not decode, leaves no log
// row, no post and no stale summary behind, and the batch goes on.
TEST_F(ChannelLogTest, UndecodableRecordCostsOnlyItsEntry) {
  const Entry broken_root = sign(bob_, EntryBody::Message{"first", {}, {}}, kT);
  const Entry fine = sign(bob_, EntryBody::Message{"second", {}, {}}, kT + 1);
  const Entry root_of_bad_post = sign(bob_, EntryBody::Message{"third", {}, {}}, kT + 2);
  ASSERT_EQ(apply({root_of_bad_post}), true);
  // A change of `broken_root` whose record is damaged, and a damaged copy of the third post.
  exec("INSERT INTO log VALUES(?,?,?,?,?,0,?)",
       {test::blob(test::id16(0xAA)), static_cast<std::int64_t>(kServer),
        static_cast<std::int64_t>(kChannelA), kT + 5, test::blob(Entry::id(broken_root)),
        Bytes{0xFF, 0xFF}});
  exec("UPDATE posts SET data=x'FFFF'");
  const Id16 summary_before = *log_summary(store(), kServer, kChannelA);

  const Entry change_of_bad_post =
      sign(olive_, EntryBody::Reaction{Entry::id(root_of_bad_post), 0, true}, kT + 6);
  ASSERT_EQ(apply({broken_root, fine, change_of_bad_post}), true);
  EXPECT_FALSE(logged(broken_root));
  EXPECT_FALSE(logged(change_of_bad_post));
  EXPECT_TRUE(logged(fine));
  EXPECT_EQ(stored_post(broken_root), std::nullopt);
  EXPECT_EQ(stored_post(fine), post_from_entry(fine));

  const Id16 cached = *log_summary(store(), kServer, kChannelA);
  EXPECT_NE(cached, summary_before);
  store().forget_log_summaries(kServer);
  EXPECT_EQ(log_summary(store(), kServer, kChannelA), cached);

  // Outside a batch the same failure is the caller's error.
  const Result<bool> alone = append_entry(store(), broken_root, server_, std::nullopt, clock_);
  ASSERT_FALSE(alone);
  EXPECT_FALSE(logged(broken_root));
}

// What the database reports ends the whole batch, with nothing of it stored.
TEST_F(ChannelLogTest, DatabaseErrorStoresNothingOfTheBatch) {
  const Entry root = sign(bob_, EntryBody::Message{"root", {}, {}}, kT);
  ASSERT_EQ(apply({root}), true);
  const Id16 summary_before = *log_summary(store(), kServer, kChannelA);
  struct Case {
    const char* what;
    const char* sql;
    const char* error;
  };
  const Case cases[] = {
      {"the disk refuses a post",
       "CREATE TRIGGER refuse BEFORE INSERT ON posts WHEN NEW.body='boom' "
       "BEGIN SELECT RAISE(ABORT,'disk I/O error'); END",
       "disk I/O error"},
      // Later than the reaction below, so that the rebuild reads it.
      {"a change stored as text", "INSERT INTO log VALUES(x'BB',?,?,?,?,0,'text')", "holds text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.sql).starts_with("INSERT")) {
      exec(c.sql, {static_cast<std::int64_t>(kServer), static_cast<std::int64_t>(kChannelA),
                   kT + 100, test::blob(Entry::id(root))});
    } else {
      exec(c.sql);
    }
    const Entry before = sign(bob_, EntryBody::Message{"fine", {}, {}}, kT + 1);
    const Entry boom = sign(bob_, EntryBody::Message{"BOOM", {}, {}}, kT + 2);
    const Entry reaction = sign(olive_, EntryBody::Reaction{Entry::id(root), 0, true}, kT + 3);
    const Result<bool> applied = apply({before, boom, reaction});
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().message.find(c.error), std::string::npos) << applied.error().message;
    EXPECT_FALSE(logged(before) || logged(boom) || logged(reaction));
    EXPECT_EQ(log_summary(store(), kServer, kChannelA), summary_before);
    exec("DROP TRIGGER IF EXISTS refuse");
  }
}

TEST_F(ChannelLogTest, AppendEntryWithItsMailboxCopy) {
  const Entry entry = sign(mia_, EntryBody::Message{"hello", {}, {}}, kT);
  const Id16 id = Entry::id(entry);
  MailCopy copy{Bytes{1, 2, 3}, id, kChannelA, filled(7)};
  ASSERT_TRUE(save_draft(store(), kServer, kChannelA, Draft{"hello", {}, {}, id}));
  ASSERT_TRUE(save_draft(store(), kServer, kChannelB, Draft{"other", {}, {}, test::id16(1)}));

  MailCopy other_entry = copy;
  other_entry.id = test::id16(3);
  MailCopy other_channel = copy;
  other_channel.channel = kChannelB;
  for (const MailCopy& wrong : {other_entry, other_channel}) {
    const Result<bool> refused = append_entry(store(), entry, server_, wrong, clock_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kMismatchedMailCopy);
    EXPECT_FALSE(logged(entry));
    EXPECT_EQ(rows("SELECT count(*) FROM mail_copies"), std::vector<std::string>{"0"});
  }

  clock_.advance(std::chrono::milliseconds(5));
  EXPECT_EQ(append_entry(store(), entry, server_, copy, clock_), true);
  EXPECT_EQ(rows("SELECT server,channel,moderator FROM log"),
            std::vector<std::string>{"-9223372036854775803 10 1"});
  EXPECT_EQ(mail_copies_for(store(), kServer, {kChannelA}), std::vector<MailCopy>{copy});
  EXPECT_EQ(rows("SELECT queued FROM mail_copies"),
            std::vector<std::string>{std::to_string(kNow + 5)});
  // The draft this entry was sent from is gone; the other channel's stays.
  EXPECT_EQ(rows("SELECT channel FROM drafts"), std::vector<std::string>{"20"});

  // Already logged: nothing happens, and the node sends nothing on.
  EXPECT_EQ(append_entry(store(), entry, server_, std::nullopt, clock_), false);
  EXPECT_EQ(rows("SELECT count(*) FROM log"), std::vector<std::string>{"1"});

  // The checker's refusal comes back as it is.
  const Entry unknown_channel = sign(bob_, EntryBody::Message{"hi", {}, {}}, kT, 99);
  const Result<bool> refused =
      append_entry(store(), unknown_channel, server_, std::nullopt, clock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unknown channel");
}

TEST_F(ChannelLogTest, ReadingTheLog) {
  std::vector<Entry> entries;
  for (int i = 0; i < 5; ++i) {
    entries.push_back(sign(bob_, EntryBody::Message{"m" + std::to_string(i), {}, {}}, kT + i));
  }
  entries.push_back(sign(bob_, EntryBody::Message{"b", {}, {}}, kT, kChannelB));
  ASSERT_EQ(apply(entries), true);
  std::vector<Id16> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(Entry::id(entries[i]));
  std::sort(ids.begin(), ids.end());

  using Ids = std::vector<Id16>;
  EXPECT_EQ(log_ids_after(store(), kServer, kChannelA, std::nullopt, 3),
            Ids(ids.begin(), ids.begin() + 3));
  EXPECT_EQ(log_ids_after(store(), kServer, kChannelA, ids[2], 32),
            Ids(ids.begin() + 3, ids.end()));
  EXPECT_EQ(log_ids_after(store(), kServer, kChannelA, ids[4], 32), Ids());
  EXPECT_EQ(log_ids_after(store(), kServer, kChannelA, std::nullopt, 0), Ids());
  EXPECT_EQ(log_ids_after(store(), kServer, kChannelA, std::nullopt, UINT64_MAX), ids);
  EXPECT_EQ(log_ids_after(store(), kServer + 1, kChannelA, std::nullopt, 32), Ids());

  EXPECT_EQ(log_entry(store(), kServer, Entry::id(entries[0])), entries[0]);
  EXPECT_EQ(log_entry(store(), kServer + 1, Entry::id(entries[0])), std::nullopt);
  EXPECT_EQ(post(store(), kServer + 1, Entry::id(entries[0])), std::nullopt);
  EXPECT_EQ(has_log_entry(store(), Entry::id(entries[5])), true);
  EXPECT_EQ(has_log_entry(store(), test::id16(0)), false);

  // An identifier that is no 16-byte blob fails the paging as a whole.
  exec("INSERT INTO log VALUES(x'00',?,?,1,NULL,0,x'00')",
       {static_cast<std::int64_t>(kServer), static_cast<std::int64_t>(kChannelA)});
  EXPECT_FALSE(log_ids_after(store(), kServer, kChannelA, std::nullopt, 32));
}

// The summary is BLAKE3 key derivation over the channel's identifiers in ascending order. Once
// computed it is served from the cache, and every append through the store keeps it right.
// The summary against values computed with an independent BLAKE3 ("b3sum --derive-key
// 'Quorveline log summary v1'", first 16 bytes): over no identifier, and over two in ascending
// order whichever was stored first.
TEST_F(ChannelLogTest, LogSummaryMatchesAnIndependentDigest) {
  constexpr std::uint64_t kEmpty = 30;
  constexpr std::uint64_t kTwo = 31;
  // Put in by hand, under the store's feet, before anything of the channel is cached.
  for (const char* id : {"4789f56f4e75ea91d744e941eef5fc1c", "266126acd7c86d08d92cdeabecc22ceb"}) {
    exec("INSERT INTO log(id, server, channel, ts, data) VALUES (?1, ?2, ?3, 0, x'00')",
         {test::hex(id), static_cast<std::int64_t>(kServer), static_cast<std::int64_t>(kTwo)});
  }
  EXPECT_EQ(to_hex(*log_summary(store(), kServer, kEmpty)), "04485d699b5986f7652c4901b281a607");
  EXPECT_EQ(to_hex(*log_summary(store(), kServer, kTwo)), "5c807bd0d6ba2187ba2094cb691732a2");
}

TEST_F(ChannelLogTest, LogSummaryFollowsTheLog) {
  const auto expected = [&](std::uint64_t channel) {
    Bytes all;
    for (const std::string& row :
         rows("SELECT hex(id) FROM log WHERE server=" +
              std::to_string(static_cast<std::int64_t>(kServer)) +
              " AND channel=" + std::to_string(channel) + " ORDER BY id")) {
      const Bytes id = test::hex(row);
      all.insert(all.end(), id.begin(), id.end());
    }
    const Bytes32 full = blake3_derive_key(kLogSummaryContext, all);
    Id16 summary;
    std::copy_n(full.begin(), 16, summary.begin());
    return summary;
  };
  EXPECT_EQ(log_summary(store(), kServer, kChannelA), expected(kChannelA));

  const Entry root = sign(bob_, EntryBody::Message{"root", {}, {}}, kT);
  ASSERT_EQ(apply({root, sign(bob_, EntryBody::Message{"b", {}, {}}, kT, kChannelB)}), true);
  Id16 last = *log_summary(store(), kServer, kChannelA);
  EXPECT_EQ(last, expected(kChannelA));
  EXPECT_EQ(log_summary(store(), kServer, kChannelB), expected(kChannelB));

  // Appends of every kind, one by one and in batches; each moves the summary.
  for (int i = 0; i < 6; ++i) {
    const Entry change = sign(
        olive_, EntryBody::Reaction{Entry::id(root), static_cast<std::uint8_t>(i), true}, kT + i);
    if (i % 2 == 0) {
      ASSERT_EQ(append_entry(store(), change, server_, std::nullopt, clock_), true);
    } else {
      ASSERT_EQ(apply({change, sign(bob_, EntryBody::Message{"x", {}, {}}, kT + i)}), true);
    }
    const Id16 now = *log_summary(store(), kServer, kChannelA);
    EXPECT_NE(now, last);
    EXPECT_EQ(now, expected(kChannelA));
    last = now;
  }

  // Served from the cache: a row slipped in past the store does not show until the server's
  // summaries are forgotten (as saving the server does).
  exec("INSERT INTO log VALUES(?,?,?,1,NULL,0,x'00')",
       {test::blob(test::id16(0x11)), static_cast<std::int64_t>(kServer),
        static_cast<std::int64_t>(kChannelA)});
  EXPECT_EQ(log_summary(store(), kServer, kChannelA), last);
  store().forget_log_summaries(kServer);
  EXPECT_EQ(log_summary(store(), kServer, kChannelA), expected(kChannelA));
}

// Entries fetched from the mailbox carry a sender proof instead of passing the local policy:
// the reader holds revision 1, the author wrote under revision 2, which made Bob a moderator.
TEST_F(ChannelLogTest, MailboxEntriesTakeTheirModeratorFlagFromTheProof) {
  const SigningKey ann = SigningKey::from_seed(filled(4));
  Policy p = server_.policy;
  p.members.erase(bob_.public_key());
  p.members[ann.public_key()] = Member{Profile{"Ann", 3, ""}, {}, 0, 4, {}};
  p.mailbox_url = "https://mail.example.org";
  Channel general;
  general.id = kChannelA;
  general.name = "general";
  const Bytes32 mailbox_key = filled(0x42);
  const std::span<const std::uint8_t, 32> owner_key(mailbox_key);
  const SignedPolicy local =
      *SignedPolicy::finalize(olive_, p, {general}, nullptr, owner_key, random_);
  p.revision = 2;
  p.members[bob_.public_key()] = Member{Profile{"Bob", 2, ""}, {kModeratorRole}, 0, 3, {}};
  const SignedPolicy newer =
      *SignedPolicy::finalize(olive_, p, {general}, &local, owner_key, random_);

  const auto proof_for = [&](const SigningKey& author) {
    const ChannelRecord* record = newer.channel_record(kChannelA);
    std::size_t index = 0;
    while (std::next(newer.policy.members.begin(), static_cast<std::ptrdiff_t>(index))->first !=
           author.public_key()) {
      ++index;
    }
    SenderProof proof;
    proof.permissions =
        channel_permissions(newer.policy, author.public_key(), record->channel) & 0xFFF;
    proof.leaf_index = static_cast<std::uint8_t>(index);
    proof.path = build_sender_path(newer.policy, record->channel, index)->siblings;
    proof.senders = *record->credential->sender_set;
    return proof;
  };
  const auto by = [&](const SigningKey& author, EntryBody body, std::int64_t at) {
    ManualClock when(at);
    return Entry::sign(author, newer.policy, kChannelA, std::move(body), when, random_);
  };

  const Entry ann_post = by(ann, EntryBody::Message{"from Ann", {}, {}}, kT);
  const Entry removal = by(bob_, EntryBody::Removal{Entry::id(ann_post)}, kT + 1);
  EXPECT_EQ(append_mailbox_entry(store(), ann_post, local, proof_for(ann), clock_), true);
  EXPECT_EQ(append_mailbox_entry(store(), removal, local, proof_for(bob_), clock_), true);
  EXPECT_EQ(append_mailbox_entry(store(), removal, local, proof_for(bob_), clock_), false);
  EXPECT_EQ(rows("SELECT moderator FROM log ORDER BY ts"), (std::vector<std::string>{"0", "1"}));
  EXPECT_TRUE(stored_post(ann_post)->deleted);

  SenderProof forged = proof_for(bob_);
  forged.permissions |= ADMINISTRATOR;
  forged.path.front()[0] ^= 1;
  const Entry another = by(bob_, EntryBody::Message{"hi", {}, {}}, kT + 2);
  const Result<bool> refused = append_mailbox_entry(store(), another, local, forged, clock_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid sender proof");
  EXPECT_FALSE(logged(another));
}

}  // namespace
}  // namespace qv
