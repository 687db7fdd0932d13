/*
 * Runs the queries that channel pages, search, unread counts and the calendar are built from, each
 * over posts chosen so that one dropped condition would change the answer. make() and make_event()
 * build posts with predictable identifiers, put() stores them in one transaction, and the results
 * are compared whole and in order. Later tests damage rows to show that a list fails as a whole,
 * check the lower-casing that search depends on, and compare the plan of the prepared statements
 * with the index each should use.
 */
#include "store/post_queries.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "model/community.h"
#include "store/channel_log.h"
#include "store/sqlite.h"
#include "store/unicode_lower.h"
#include "store_fixture.h"
#include "support/manual_clock.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

constexpr std::uint64_t kServer = 0x8000'0000'0000'0007;  // stored as a negative number
constexpr std::uint64_t kOtherServer = 3;
constexpr std::uint64_t kChannel = 10;

// Posts are built in memory first and stored by put(), so a test can keep the same objects as its
// expected result.
class PostQueriesTest : public test::StoreFixture {
 protected:
  // A post with a fresh identifier. Identifiers count up from the front byte, so a later post
  // has a greater one unless `id_first` says otherwise.
  Post make(std::uint64_t channel, std::int64_t time, std::string text,
            std::optional<std::uint8_t> id_first = std::nullopt) {
    Post post;
    ++made_;
    // The counter is spread over two bytes, high byte first, because identifiers compare from the
    // front. The 251st post made with 0xF0 starts F0 FB and sorts after the 252nd made with 0x00,
    // which starts 00 FC.
    post.id[0] = id_first.value_or(static_cast<std::uint8_t>(made_ >> 8));
    post.id[1] = static_cast<std::uint8_t>(made_);
    post.channel_id = channel;
    post.author = author_;
    post.time = time;
    post.text = std::move(text);
    return post;
  }

  Post make_event(std::uint64_t channel, std::int64_t start,
                  std::optional<std::uint8_t> id_first = std::nullopt) {
    // The post's own time is fixed at 1; the start is what the event queries filter and sort by.
    Post post = make(channel, 1, "", id_first);
    post.event = Event{"Meet-up", start, 60, ""};
    return post;
  }

  // Stores `posts` of `server` in one transaction.
  void put(std::uint64_t server, const std::vector<Post>& posts) {
    auto transaction = Transaction::begin(db());
    ASSERT_TRUE(transaction);
    // A failed assertion leaves this function before the commit, but not the test that called it.
    for (const Post& p : posts) ASSERT_TRUE(upsert_post(store(), server, p));
    ASSERT_TRUE(transaction->commit());
  }

  static std::vector<std::string> texts(const Result<std::vector<Post>>& posts) {
    std::vector<std::string> out;
    // A failure becomes a single line of text, so the comparison fails and prints the message.
    if (!posts) return {"error: " + posts.error().message};
    for (const Post& p : *posts) out.push_back(p.text);
    return out;
  }

  PublicKey author_ = SigningKey::from_seed(Bytes32{4}).public_key();
  // Counts the posts made in one test; each test has its own fixture and starts from zero.
  std::uint32_t made_ = 0;
};

TEST_F(PostQueriesTest, PagesTakeTheNewestPostsOldestFirst) {
  std::vector<Post> page;
  // The times are 1 to 250, so post number and age go together and the two ties at 251 are the
  // newest.
  for (int i = 1; i <= 250; ++i) page.push_back(make(kChannel, i, "post " + std::to_string(i)));
  // Two at the same, newest time, the greater identifier stored first.
  page.push_back(make(kChannel, 251, "tie high", 0xF0));
  page.push_back(make(kChannel, 251, "tie low", 0x00));
  put(kServer, page);

  Post removed = make(kChannel, 300, "removed");
  removed.deleted = true;
  // The removed post and the two at time 300 are newer than the whole page, so each would show at
  // its end if its condition were dropped. The event has time 1 and would appear among the oldest
  // posts under the large limits.
  put(kServer, {removed, make_event(kChannel, 400), make(kChannel + 1, 300, "other channel")});
  put(kOtherServer, {make(kChannel, 300, "other server")});

  std::vector<Post> oldest_first = page;
  std::sort(oldest_first.begin(), oldest_first.end(), [](const Post& a, const Post& b) {
    // The identifier decides between equal times, which gives every post a definite place and
    // makes the cut at a limit predictable.
    return std::tie(a.time, a.id) < std::tie(b.time, b.id);
  });
  // Zero must give an empty page, and 1000 no more than the 252 posts there are. UINT64_MAX does
  // not fit SQLite's signed integers but must still return everything.
  const std::uint64_t limits[] = {0, 1, 2, 100, 200, 252, 1000, UINT64_MAX};
  for (const std::uint64_t limit : limits) {
    SCOPED_TRACE(limit);
    const std::size_t taken = std::min<std::uint64_t>(limit, oldest_first.size());
    // The newest posts are the last ones of the sorted list. A limit of 2 takes both ties, "tie
    // low" before "tie high".
    const std::vector<Post> expected(oldest_first.end() - static_cast<std::ptrdiff_t>(taken),
                                     oldest_first.end());
    EXPECT_EQ(channel_posts(store(), kServer, kChannel, "", false, limit), expected);
  }
  EXPECT_EQ(texts(channel_posts(store(), kServer, kChannel, "", false, 1)),
            std::vector<std::string>{"tie high"});
}

TEST_F(PostQueriesTest, SearchIgnoresCaseAndHasNoWildcards) {
  Post pinned = make(kChannel, 9, "Pinned hello");
  pinned.pinned = true;
  Post removed = make(kChannel, 10, "hello, removed");
  // It holds the word and is pinned too, so the deleted mark alone keeps it out of both kinds of
  // search.
  removed.deleted = true;
  removed.pinned = true;
  Post event = make_event(kChannel, 2'000'000'000'000);
  event.text = "hello event";  // no entry makes one, but the query must not find it either
  // Each text with a wildcard character has a neighbour without it, so a search that treated % or
  // _ as a pattern would return more than the one post expected.
  put(kServer, {make(kChannel, 1, "Hello there"), make(kChannel, 2, "say HELLO"),
                make(kChannel, 3, "50% off"), make(kChannel, 4, "5050 off"),
                make(kChannel, 5, "a_b"), make(kChannel, 6, "axb"), make(kChannel, 7, "ΟΔΟΣ ΜΑΣ"),
                make(kChannel, 8, "İstanbul"), pinned, removed, event});
  using Texts = std::vector<std::string>;
  struct Case {
    const char* search;
    bool pinned_only;
    Texts expected;
  };
  // The query looks for the search text with instr, which minds case, so the stored body and the
  // search text have to be lower-cased by the same rules. Search and the pinned filter apply
  // together: "there" matches a post, but not a pinned one.
  const Case cases[] = {
      {"Hello", false, {"Hello there", "say HELLO", "Pinned hello"}},
      {"%", false, {"50% off"}},
      {"_", false, {"a_b"}},
      {"ΟΔΟΣ", false, {"ΟΔΟΣ ΜΑΣ"}},  // both lower-case to a final sigma
      {"İSTANBUL", false, {"İstanbul"}},
      {"zzz", false, {}},
      {"", true, {"Pinned hello"}},
      {"HELLO", true, {"Pinned hello"}},
      {"there", true, {}},
      {"",
       false,
       {"Hello there", "say HELLO", "50% off", "5050 off", "a_b", "axb", "ΟΔΟΣ ΜΑΣ", "İstanbul",
        "Pinned hello"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(texts(channel_posts(store(), kServer, kChannel, c.search, c.pinned_only, 100)),
              c.expected);
  }
}

TEST_F(PostQueriesTest, UnreadCountsFollowTheReadMarkers) {
  // The channels differ in their marker: none at all, one in the middle of the posts, no plain
  // posts to count, and one past the last post.
  constexpr std::uint64_t kNeverRead = 1, kMarked = 2, kNothingPlain = 3, kAllRead = 4;
  // Stored as a negative number, it sorts below all the other channels, so a walk over the
  // channels that began at 0 would pass it by.
  constexpr std::uint64_t kHighChannel = 0x8000'0000'0000'0001;
  Post removed = make(kNothingPlain, kNow + 5, "removed");
  removed.deleted = true;
  put(kServer, {make(kNeverRead, 1, "a"), make(kNeverRead, 2, "b"), make(kNeverRead, kNow + 9, "c"),
                make_event(kNeverRead, kNow), make(kMarked, kNow - 1, "old"),
                make(kMarked, kNow, "at the marker"), make(kMarked, kNow + 1, "new"),
                make(kMarked, kNow + 2, "newer"), make_event(kNothingPlain, kNow + 5), removed,
                make(kAllRead, kNow - 10, "read"), make(kHighChannel, 7, "high")});
  // This post is newer than the marker set for the same channel number on kServer, so it would be
  // counted there if the server were ignored.
  put(kOtherServer, {make(kAllRead, kNow + 50, "elsewhere")});
  ASSERT_TRUE(mark_read(store(), kServer, kMarked, clock_));
  ASSERT_TRUE(mark_read(store(), kServer, kAllRead, clock_));
  // The marker takes the clock's time, not the time of the newest post in the channel.
  EXPECT_EQ(rows("SELECT channel, ts FROM reads ORDER BY channel"),
            (std::vector<std::string>{"2 " + std::to_string(kNow), "4 " + std::to_string(kNow)}));

  // In kMarked the posts lie at -1, 0, +1 and +2 ms from the marker; just the last two are later,
  // so the count is 2. Without a marker the comparison is with 0, which gives the three plain
  // posts of kNeverRead. Channels with nothing unread have no entry at all, not a zero.
  const UnreadCounts expected = {{kNeverRead, 3}, {kMarked, 2}, {kHighChannel, 1}};
  EXPECT_EQ(unread_counts(store(), kServer), expected);
  // The same as one join grouped by channel over every post of the server.
  std::vector<std::string> grouped;
  for (const auto& [channel, count] : expected) {
    // The cast gives the signed form in which SQLite prints the channel.
    grouped.push_back(std::to_string(static_cast<std::int64_t>(channel)) + " " +
                      std::to_string(count));
  }
  // Both sides are sorted as text, since the map's unsigned order and the database's signed one
  // disagree about the high channel.
  std::sort(grouped.begin(), grouped.end());
  std::vector<std::string> joined = rows(
      "SELECT p.channel, count(*) FROM posts p LEFT JOIN reads r ON r.server=p.server AND "
      "r.channel=p.channel WHERE p.server=" +
      std::to_string(static_cast<std::int64_t>(kServer)) +
      " AND p.deleted=0 AND p.event IS NULL AND p.ts>coalesce(r.ts,0) GROUP BY p.channel");
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(joined, grouped);

  // A later marker replaces the first and passes the posts stamped up to it.
  clock_.advance(std::chrono::milliseconds(2));
  // The marker is now kNow + 2, exactly the time of the newest post. A post has to be later than
  // its marker to be unread, so the channel leaves the result.
  ASSERT_TRUE(mark_read(store(), kServer, kMarked, clock_));
  EXPECT_EQ(unread_counts(store(), kServer), (UnreadCounts{{kNeverRead, 3}, {kHighChannel, 1}}));
  // A server without posts gives an empty result, not an error.
  EXPECT_EQ(unread_counts(store(), 99), UnreadCounts{});
}

TEST_F(PostQueriesTest, CalendarIncludesBothEndsOfItsWindow) {
  constexpr std::int64_t kFrom = kNow;
  constexpr std::int64_t kTo = kNow + 300'000;
  // Together with the event at kTo + 1 this one lies a millisecond outside the window, and the
  // events at its two ends lie exactly on it.
  const Post before = make_event(kChannel, kFrom - 1);
  const Post at_from = make_event(kChannel, kFrom);
  const Post tie_high = make_event(kChannel, kFrom + 10, 0xF0);
  const Post tie_low = make_event(kChannel, kFrom + 10, 0x00);
  const Post at_to = make_event(kChannel, kTo);
  const Post after = make_event(kChannel, kTo + 1);
  Post removed = make_event(kChannel, kFrom + 5);
  removed.deleted = true;
  const Post elsewhere = make_event(kChannel, kFrom + 20);
  // The posts are stored out of order, so the order of insertion cannot pass for the order of
  // start times.
  put(kServer, {after, at_to, tie_high, tie_low, removed, at_from, before,
                make(kChannel, kFrom + 1, "plain post")});
  put(kOtherServer, {elsewhere});

  // The calendar spans all servers: the event of kOtherServer at kFrom + 20 stands between the
  // ties and the last one. Equal starts are ordered by identifier.
  EXPECT_EQ(calendar(store(), kFrom, kTo), (std::vector<CalendarEvent>{{kServer, at_from},
                                                                       {kServer, tie_low},
                                                                       {kServer, tie_high},
                                                                       {kOtherServer, elsewhere},
                                                                       {kServer, at_to}}));
  // A window that ends before it begins holds nothing and is no failure.
  EXPECT_EQ(calendar(store(), kTo, kFrom), std::vector<CalendarEvent>{});
  // Every event of the one server, past and future.
  EXPECT_EQ(upcoming_events(store(), kServer),
            (std::vector<Post>{before, at_from, tie_low, tie_high, at_to, after}));
  EXPECT_EQ(upcoming_events(store(), kOtherServer), std::vector<Post>{elsewhere});
}

TEST_F(PostQueriesTest, OneBadRowFailsTheWholeList) {
  put(kServer, {make(kChannel, 1, "fine"), make(kChannel, 2, "damaged"), make_event(kChannel, kNow),
                make_event(kChannel, kNow + 1)});
  // The searchable body has its own column, so the row can still be found by its text while its
  // record no longer decodes.
  exec("UPDATE posts SET data=x'FF' WHERE body='damaged'");
  EXPECT_FALSE(channel_posts(store(), kServer, kChannel, "", false, 100));
  // The search leaves the damaged row out inside the database, so its record is not read. A bad
  // row fails the lists it would be part of, not the others.
  EXPECT_EQ(texts(channel_posts(store(), kServer, kChannel, "fine", false, 100)),
            std::vector<std::string>{"fine"});

  // The event column holds the start time, which picks out the second event. calendar returns the
  // server beside each post, so text in that column is enough to fail it.
  exec("UPDATE posts SET server='x' WHERE event=?", {kNow + 1});
  EXPECT_FALSE(calendar(store(), kNow, kNow + 1));
  // The server is put back first, as otherwise upcoming_events would not select the row and would
  // never meet its bad record.
  exec("UPDATE posts SET server=?, data=x'FF' WHERE event=?",
       {static_cast<std::int64_t>(kServer), kNow + 1});
  EXPECT_FALSE(upcoming_events(store(), kServer));
}

TEST_F(PostQueriesTest, LowerCasingIsFullUnicode) {
  // Greek and the signs are spelled out: several of them look like their neighbours.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Hello, WORLD 42", "hello, world 42"},
      {"\u00C0\u00C9\u00CE \u0178", "\u00E0\u00E9\u00EE \u00FF"},
      // A capital sigma that ends a word takes the final form ...
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
      // ... but not at a word's start, nor standing alone,
      {"\u03A3\u0391 \u03A3", "\u03C3\u03B1 \u03C3"},
      // and an apostrophe or a combining mark is looked past on both sides.
      {"\u0391\u03A3'\u0391 \u0391\u03A3'", "\u03B1\u03C3'\u03B1 \u03B1\u03C2'"},
      {"\u0391\u03A3\u0301", "\u03B1\u03C2\u0301"},
      // One capital becomes two small characters.
      {"\u0130", "i\u0307"},
      // Title case, capital sharp s, the ohm and kelvin signs, and beyond the first plane.
      {"\u01C5 \u1E9E \u2126 \u212A", "\u01C6 \u00DF \u03C9 k"},
      {"\U00010400\U0001E900", "\U00010428\U0001E922"},
      // A stray byte stays as it is ("a", 0xFF, "B").
      {"a\xFF\x42", "a\xFF\x62"},
  };

  // The results may differ in length from their input: U+0130 takes two bytes and becomes three,
  // while the kelvin sign shrinks from three to one. Sigma depends on its neighbours, so mapping
  // one character at a time would not pass either.
  for (const auto& [text, lowered] : cases) {
    EXPECT_EQ(unicode_lower_case(text), lowered) << text;
  }
}

// Every statement of the channel log and of these queries runs over the index the schema
// keeps for it. The statements checked are those the store prepared, taken from the
// connection after each operation ran.
TEST_F(PostQueriesTest, EachStatementUsesItsIndex) {
  const SigningKey key = SigningKey::from_seed(Bytes32{5});
  Policy policy;
  policy.server_id = kServer;
  policy.revision = 1;
  SeededRandom random(Bytes32{6});
  // This clock stands 100 ms behind clock_, so the root and the early reaction are older than the
  // late one.
  ManualClock signed_at(kNow - 100);
  const Entry root =
      Entry::sign(key, policy, kChannel, EntryBody::Message{"root", {}, {}}, signed_at, random);
  const Id16 id = Entry::id(root);
  const Entry late =
      Entry::sign(key, policy, kChannel, EntryBody::Reaction{id, 1, true}, clock_, random);
  const Entry early =
      Entry::sign(key, policy, kChannel, EntryBody::Reaction{id, 2, true}, signed_at, random);
  // The late reaction goes in before the early one, so the last append meets an entry for the same
  // target that is already newer. That out-of-order case brings in the statements that look
  // through a target's entries by time.
  for (const Entry* entry : {&root, &late, &early}) {
    ASSERT_TRUE(append_log_entry(store(), *entry, false));
  }
  // The calls from here on matter for the statements they leave prepared on the connection; the
  // results need no more than to succeed.
  ASSERT_TRUE(post(store(), kServer, id));
  ASSERT_TRUE(log_entry(store(), kServer, id));
  ASSERT_TRUE(has_log_entry(store(), id));
  ASSERT_TRUE(log_ids_after(store(), kServer, kChannel, std::nullopt, 32));
  ASSERT_TRUE(log_summary(store(), kServer, kChannel));
  ASSERT_TRUE(channel_posts(store(), kServer, kChannel, "x", true, 100));
  ASSERT_TRUE(mark_read(store(), kServer, kChannel, clock_));
  // The one plain post is dated kNow - 100 and the marker kNow, so nothing is unread.
  ASSERT_EQ(unread_counts(store(), kServer), UnreadCounts{});
  ASSERT_TRUE(calendar(store(), 0, kNow));
  ASSERT_TRUE(upcoming_events(store(), kServer));

  std::vector<std::string> prepared;
  // sqlite3_next_stmt walks the statements of the connection that are not yet finalized, so one
  // that was thrown away after its use would not be found here.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db().handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(db().handle(), s)) {
    prepared.emplace_back(sqlite3_sql(s));
  }
  const auto plan = [&](const std::string& sql) {
    // The parameters stay unbound, since explaining a statement does not run it.
    auto explain = db().prepare("EXPLAIN QUERY PLAN " + sql);
    if (!explain) return "error: " + explain.error().message;
    std::string out;
    // An error while stepping ends the loop like the last row does; the plan then comes out short
    // and fails the comparison.
    while (explain->step().value_or(false)) {
      if (!out.empty()) out += " / ";
      // Column 3 of EXPLAIN QUERY PLAN is the readable detail; the columns before it hold the
      // step's numbers.
      out += std::string(explain->column_text(3).value_or(""));
    }
    return out;
  };
  // SQLite words these plans itself and may word them differently in another release. A name with
  // sqlite_autoindex is the index it makes for a primary key or unique constraint, and COVERING
  // means the table itself is not read. Where a temporary B-tree sorts the right part, the index
  // already gives the order by time and just the identifiers among equal times remain to be
  // sorted.
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"SELECT data FROM posts WHERE server=? AND id=?",
       "SEARCH posts USING INDEX sqlite_autoindex_posts_1 (id=?)"},
      {"DELETE FROM drafts WHERE attempt=?", "SEARCH drafts USING INDEX draft_receipt (attempt=?)"},
      {"SELECT data FROM log WHERE server=? AND channel=? AND id=?",
       "SEARCH log USING INDEX sqlite_autoindex_log_1 (id=?)"},
      {"SELECT data,moderator FROM log WHERE target=? AND server=? AND channel=? ORDER BY ts,id",
       "SEARCH log USING INDEX log_target (target=?)"},
      {"SELECT 1 FROM log WHERE target=? AND server=? AND channel=? AND (ts,id)>(?,?) LIMIT 1",
       "SEARCH log USING INDEX log_target (target=? AND (ts,id)>(?,?))"},
      {"SELECT 1 FROM log WHERE id=?",
       "SEARCH log USING COVERING INDEX sqlite_autoindex_log_1 (id=?)"},
      {"SELECT data FROM log WHERE server=? AND id=?",
       "SEARCH log USING INDEX sqlite_autoindex_log_1 (id=?)"},
      {"SELECT id FROM log WHERE server=? AND channel=? AND id>? ORDER BY id LIMIT ?",
       "SEARCH log USING COVERING INDEX log_channel (server=? AND channel=? AND id>?)"},
      {"SELECT id FROM log WHERE server=? AND channel=? ORDER BY id",
       "SEARCH log USING COVERING INDEX log_channel (server=? AND channel=?)"},
      {"SELECT data FROM posts WHERE server=?1 AND channel=?2 AND deleted=0 AND event IS NULL "
       "AND (?3='' OR instr(body,?3)>0) AND (?4=0 OR pinned=1) ORDER BY ts DESC,id DESC LIMIT ?5",
       "SEARCH posts USING INDEX posts_channel (server=? AND channel=?) / "
       "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY"},
      {"SELECT channel FROM posts WHERE server=? AND channel>=? ORDER BY channel LIMIT 1",
       "SEARCH posts USING COVERING INDEX posts_channel (server=? AND channel>?)"},
      {"SELECT count(*) FROM posts WHERE server=?1 AND channel=?2 AND deleted=0 AND event IS "
       "NULL AND ts>coalesce((SELECT ts FROM reads WHERE server=?1 AND channel=?2),0)",
       "SEARCH posts USING INDEX posts_channel (server=? AND channel=? AND ts>?) / "
       "SCALAR SUBQUERY 1 / "
       "SEARCH reads USING INDEX sqlite_autoindex_reads_1 (server=? AND channel=?)"},
      {"SELECT server,data FROM posts WHERE event IS NOT NULL AND deleted=0 AND event BETWEEN ? "
       "AND ? ORDER BY event,id",
       "SEARCH posts USING INDEX upcoming (event>? AND event<?)"},
      {"SELECT data FROM posts WHERE server=? AND event IS NOT NULL AND deleted=0 ORDER BY "
       "event,id",
       "SEARCH posts USING INDEX posts_events (server=? AND event>?) / "
       "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY"},
  };
  for (const auto& [statement, expected_plan] : expected) {
    SCOPED_TRACE(statement);
    // Exactly one: zero means the statement's text changed or it did not stay prepared, and two
    // that it was prepared again where the first could have been reused.
    EXPECT_EQ(std::count(prepared.begin(), prepared.end(), statement), 1);
    // The whole plan is compared, so an added scan or sort fails the test even when the right
    // index is still used.
    EXPECT_EQ(plan(std::string(statement)), expected_plan);
  }
}

}  // namespace
}  // namespace qv
