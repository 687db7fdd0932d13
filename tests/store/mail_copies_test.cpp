/*
 * Keeps sealed mail copies until they are sent, and checks how they are listed, updated, deleted
 * and counted. put() writes rows directly with numbered identifiers, so an expected order can be
 * given as a list of small numbers. mail_copies_for picks by server and channel, oldest first and
 * at most eight at a time. Updating needs a row that exists, while deleting one that is gone is no
 * error.
 */
#include "store/mail_copies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.h"

namespace qv {
namespace {

using test::blob;
using test::id16;

// Server and high channel both have the top bit set, so they are stored as negative numbers and
// must come back unsigned.
constexpr std::uint64_t kServer = 0x8000000000000004;
constexpr std::uint64_t kHighChannel = 0xFFFFFFFFFFFFFFF0;

Bytes32 credential(std::uint8_t fill) {
  Bytes32 out;
  out.fill(fill);
  return out;
}

class MailCopiesTest : public test::StoreFixture {
 protected:
  // A copy as the channel log stores it beside its entry; identifiers count up from 1.
  MailCopy put(std::uint64_t channel, std::int64_t queued, std::uint64_t server = kServer) {
    MailCopy copy;
    // The counter goes up before use, and the same number fills the credential and starts the
    // payload, so a mixed-up column shows in a comparison.
    copy.id = id16(++next_id_);
    copy.channel = channel;
    copy.credential = credential(next_id_);
    copy.payload = {next_id_, 0xEE};
    exec("INSERT INTO mail_copies(id,server,channel,credential,payload,queued) "
         "VALUES(?,?,?,?,?,?)",
         {blob(copy.id), static_cast<std::int64_t>(server), static_cast<std::int64_t>(channel),
          blob(copy.credential), copy.payload, queued});
    return copy;
  }

  // The first byte of each identifier that mail_copies_for returns.
  std::vector<int> taken(const std::vector<std::uint64_t>& channels) {
    std::vector<int> out;
    auto copies = mail_copies_for(store(), kServer, channels);
    EXPECT_TRUE(copies) << copies.error().message;
    if (copies) {
      // The first byte is the number put() gave the copy, as long as a test stores no more than
      // 255.
      for (const MailCopy& c : *copies) out.push_back(c.id[0]);
    }
    return out;
  }

  std::uint8_t next_id_ = 0;
};

TEST_F(MailCopiesTest, TheOldestCopiesOfTheAskedChannelsFirst) {
  // Identifier n is the n-th copy stored.
  for (int round = 0; round < 3; ++round) {
    // Storing the channels in turn keeps storage order apart from both channel order and queue
    // order.
    put(1, 300);  // 1, 5, 9
    put(2, 200);  // 2, 6, 10
    put(kHighChannel, 200);  // 3, 7, 11
    put(4, 100);  // 4, 8, 12: a channel nobody asks for
  }
  put(1, 50, 9);  // 13: another server's

  // No channels asked for means no copies, not all of them.
  EXPECT_TRUE(taken({}).empty());
  // Queued 200 before 300; equal times in the order they were stored; at most eight.
  EXPECT_EQ(taken({1, 2, kHighChannel}), (std::vector<int>{2, 3, 6, 7, 10, 11, 1, 5}));
  EXPECT_EQ(taken({kHighChannel}), (std::vector<int>{3, 7, 11}));
  // A channel named twice does not give its copies twice.
  EXPECT_EQ(taken({1, 1}), (std::vector<int>{1, 5, 9}));

  auto copies = mail_copies_for(store(), kServer, {kHighChannel});
  ASSERT_TRUE(copies);
  MailCopy expected;
  expected.id = id16(3);
  expected.channel = kHighChannel;
  expected.credential = credential(3);
  expected.payload = {3, 0xEE};
  EXPECT_EQ(copies->front(), expected);
}

TEST_F(MailCopiesTest, UpdatingNeedsTheCopysIdentifierAndChannel) {
  MailCopy copy = put(2, 100);
  copy.credential = credential(0x77);
  copy.payload = {1, 2, 3};
  ASSERT_TRUE(update_mail_copy(store(), copy));
  auto copies = mail_copies_for(store(), kServer, {2});
  ASSERT_TRUE(copies);
  EXPECT_EQ(*copies, std::vector<MailCopy>{copy});

  MailCopy elsewhere = copy;
  // The identifier still exists, but not in channel 3, so the update changes no row and has to
  // report that.
  elsewhere.channel = 3;
  elsewhere.payload = {9};
  const Status moved = update_mail_copy(store(), elsewhere);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, kMailCopyMissing);

  ASSERT_TRUE(delete_mail_copy(store(), copy.id));
  ASSERT_TRUE(delete_mail_copy(store(), copy.id));  // gone already: no error
  const Status gone = update_mail_copy(store(), copy);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, kMailCopyMissing);
  EXPECT_TRUE(rows("SELECT * FROM mail_copies").empty());
}

TEST_F(MailCopiesTest, CountsPerServer) {
  put(1, 1);
  put(2, 1);
  put(1, 1, 9);
  // The copy stored for server 9 is not counted here, although its channel is one this server uses
  // too.
  EXPECT_EQ(count_mail_copies(store(), kServer), Result<std::uint64_t>(2));
  EXPECT_EQ(count_mail_copies(store(), 9), Result<std::uint64_t>(1));
  EXPECT_EQ(count_mail_copies(store(), 10), Result<std::uint64_t>(0));
}

TEST_F(MailCopiesTest, ABadRowFailsTheWholeList) {
  struct Case {
    const char* what;
    const char* values;
    std::string error;
  };
  // The values stand in the order id, channel, credential, payload. Numbers in the messages count
  // from 0, so the credential is column 2.
  const Case cases[] = {
      {"a short identifier", "zeroblob(15),1,zeroblob(32),x'00'",
       "Column 0 holds a blob of 15 bytes where 16 were expected"},
      {"a long credential", "zeroblob(16),1,zeroblob(33),x'00'",
       "Column 2 holds a blob of 33 bytes where 32 were expected"},
      {"a payload that is no blob", "zeroblob(16),1,zeroblob(32),'sealed'",
       "Column \"payload\" holds text where a blob was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM mail_copies");
    // The good copy is queued at 10 and the bad one at 20, so the good one is read first and must
    // still not be returned.
    put(1, 10);
    exec("INSERT INTO mail_copies(id,channel,credential,payload,server,queued) VALUES(" +
             std::string(c.values) + ",?,20)",
         {static_cast<std::int64_t>(kServer)});
    auto copies = mail_copies_for(store(), kServer, {1});
    ASSERT_FALSE(copies);
    EXPECT_EQ(copies.error().message, c.error);
  }
}

}  // namespace
}  // namespace qv
