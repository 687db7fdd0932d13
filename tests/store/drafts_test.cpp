/*
 * Saves composer drafts per server and channel and checks which of them stay in the table and
 * which are loaded. A draft carries text, two optional entry identifiers that count as content,
 * and the identifier of a send attempt. That last one is matched against the log: once an entry
 * with the identifier is there, the draft counts as delivered. The tests look at both loaded() and
 * the raw rows, because a row can exist and still be left out of the load.
 */
#include "store/drafts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace qv {
namespace {

using test::id16;

// The top bit is set, so SQLite's signed integers hold this as -9223372036854775799.
constexpr std::uint64_t kHigh = 0x8000000000000009;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class DraftsTest : public test::StoreFixture {
 protected:
  // A log row for the entry `id`; its content does not matter to drafts.
  void log_entry(const Id16& id) {
    // A draft counts as delivered when its attempt equals this row's id, so the id is the one
    // value that has to match.
    exec("INSERT INTO log(id,server,channel,ts,target,moderator,data) "
         "VALUES(?,1,1,1,NULL,0,x'00')",
         {test::blob(id)});
  }

  std::map<DraftKey, Draft> loaded() {
    auto map = drafts(store());
    EXPECT_TRUE(map) << map.error().message;
    // After a failed load the empty map only lets the caller go on; the expectation above has
    // already failed the test.
    return map ? *map : std::map<DraftKey, Draft>{};
  }
};

TEST_F(DraftsTest, WhatIsKeptAndWhatRemovesTheRow) {
  // An empty draft where there is none writes nothing.
  ASSERT_TRUE(save_draft(store(), 1, 2, Draft{}));
  EXPECT_TRUE(rows("SELECT * FROM drafts").empty());

  // This draft and the next have no text, yet their identifiers are content enough to keep a row.
  const Draft reply{"", id16(0xAA), std::nullopt, std::nullopt};
  const Draft edit{"", std::nullopt, id16(0xBB), std::nullopt};
  const Draft sent{"hello", std::nullopt, std::nullopt, id16(0xCC)};
  ASSERT_TRUE(save_draft(store(), 1, 2, reply));
  ASSERT_TRUE(save_draft(store(), 1, 3, edit));
  ASSERT_TRUE(save_draft(store(), kHigh, 0xFFFFFFFFFFFFFFFF, sent));
  EXPECT_EQ(loaded(), (std::map<DraftKey, Draft>{
                          {{1, 2}, reply}, {{1, 3}, edit}, {{kHigh, 0xFFFFFFFFFFFFFFFF}, sent}}));
  // Channel 0xFFFFFFFFFFFFFFFF is stored as -1 and therefore sorts before 2 and 3.
  EXPECT_EQ(rows("SELECT server, channel, attempt FROM drafts ORDER BY channel"),
            (std::vector<std::string>{"-9223372036854775799 -1 " + to_hex(id16(0xCC)),
                                      "1 2 NULL", "1 3 NULL"}));

  // Emptying the composer removes the row; a send attempt alone is no content.
  ASSERT_TRUE(save_draft(store(), 1, 2, Draft{"", std::nullopt, std::nullopt, id16(0xDD)}));
  EXPECT_EQ(rows("SELECT channel FROM drafts WHERE server=1"), std::vector<std::string>{"3"});
}

TEST_F(DraftsTest, LengthCountsCharactersNotBytes) {
  // The letter takes two bytes in UTF-8, so 4000 of them make 8000 bytes and a limit counted in
  // bytes would refuse them.
  const Draft longest{repeated("\u00e9", 4000), std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(save_draft(store(), 1, 1, longest));
  EXPECT_EQ(loaded().at({1, 1}), longest);

  const Draft too_long{repeated("a", 4001), std::nullopt, std::nullopt, std::nullopt};
  const Status saved = save_draft(store(), 1, 1, too_long);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Draft too long");
  // The refused save has left the earlier draft in place.
  EXPECT_EQ(loaded().at({1, 1}), longest);
}

TEST_F(DraftsTest, ADeliveredDraftIsNeitherStoredNorLoaded) {
  const Draft sent{"hello", std::nullopt, std::nullopt, id16(0x01)};
  // Both saves must come before the log entry, since a draft already delivered would not be
  // stored.
  ASSERT_TRUE(save_draft(store(), 1, 1, sent));
  ASSERT_TRUE(save_draft(store(), 1, 2, sent));
  log_entry(id16(0x01));

  // Loading leaves it out but keeps its row; the channel's next save deals with that.
  EXPECT_TRUE(loaded().empty());
  EXPECT_EQ(rows("SELECT channel FROM drafts"), (std::vector<std::string>{"1", "2"}));

  // Saving it again removes the row instead, even with a text too long to store.
  ASSERT_TRUE(save_draft(store(), 1, 1, sent));
  // Success here shows that delivery is checked before length: 4001 characters would otherwise
  // give "Draft too long".
  const Draft long_sent{repeated("a", 4001), std::nullopt, std::nullopt, id16(0x01)};
  ASSERT_TRUE(save_draft(store(), 1, 2, long_sent));
  EXPECT_TRUE(rows("SELECT * FROM drafts").empty());
}

TEST_F(DraftsTest, AFailingLogLookupKeepsTheDraft) {
  const Draft sent{"hello", std::nullopt, std::nullopt, id16(0x01)};
  ASSERT_TRUE(save_draft(store(), 1, 1, sent));
  // Without the table the look-up itself fails. Loading and saving then both treat the draft as
  // not delivered, so its text is kept.
  exec("DROP TABLE log");
  EXPECT_EQ(loaded(), (std::map<DraftKey, Draft>{{{1, 1}, sent}}));
  const Draft edited{"hello again", std::nullopt, std::nullopt, id16(0x01)};
  ASSERT_TRUE(save_draft(store(), 1, 1, edited));
  EXPECT_EQ(loaded(), (std::map<DraftKey, Draft>{{{1, 1}, edited}}));
}

TEST_F(DraftsTest, ABadRowFailsTheWholeLoad) {
  ASSERT_TRUE(save_draft(store(), 1, 1, Draft{"hello", std::nullopt, std::nullopt, std::nullopt}));
  struct Case {
    const char* what;
    const char* insert;
    std::string error;
  };
  const Case cases[] = {
      {"a record that does not decode", "INSERT INTO drafts VALUES(1,2,NULL,x'05')",
       std::string(DecodeError{DecodeErrorKind::UnexpectedEnd}.text())},
      {"a channel that is no integer", "INSERT INTO drafts VALUES(1,'two',NULL,x'00000000')",
       "Column 1 holds text where an integer was expected"},
      {"data that is no blob", "INSERT INTO drafts VALUES(1,2,NULL,'hello')",
       "Column \"data\" holds text where a blob was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Channel 1 keeps its good row, which shows that one bad row is enough to fail the load. The
    // rows of earlier cases go, including the one whose channel is text.
    exec("DELETE FROM drafts WHERE channel<>1");
    exec(c.insert);
    auto map = drafts(store());
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().message, c.error);
  }
}

}  // namespace
}  // namespace qv
