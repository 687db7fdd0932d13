/*
 * Exercises the table that holds signed entries by server and policy revision until that revision
 * is reached. Tests park entries through the store, then read back what is due, count rows or
 * delete by identifier. Raw SQL is used where the stored form itself matters or a damaged row is
 * needed.
 */
#include "store/awaiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/random.h"
#include "model/community.h"
#include "store_fixture.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

// The top bit is set, so SQLite's signed column shows this as -9223372036854775805, the value
// expected in the row check below.
constexpr std::uint64_t kServer = 0x8000000000000003;

class AwaitingTest : public test::StoreFixture {
 protected:
  // A message signed under `revision` of `server`'s policy.
  Entry entry(std::uint64_t revision, std::uint64_t server = kServer) {
    Policy policy;
    policy.server_id = server;
    policy.revision = revision;
    return Entry::sign(author_, policy, 11, EntryBody::Message{"hi", std::nullopt, std::nullopt},
                       clock_, random_);
  }

  // A failed read is reported as a test failure and gives an empty list, so callers can compare
  // the result directly.
  std::vector<std::uint64_t> revisions_due(std::uint64_t revision) {
    std::vector<std::uint64_t> out;
    auto due = awaiting_up_to(store(), kServer, revision);
    EXPECT_TRUE(due) << due.error().message;
    if (due) {
      for (const Entry& e : *due) out.push_back(e.revision);
    }
    return out;
  }

  std::uint64_t count(std::uint64_t server) {
    auto n = count_awaiting(store(), server);
    EXPECT_TRUE(n) << n.error().message;
    return n ? *n : 0;
  }

  SigningKey author_ = SigningKey::from_seed(Bytes32{5});
  SeededRandom random_{Bytes32{6}};
};

TEST_F(AwaitingTest, ParkingTwiceKeepsOneRow) {
  const Entry parked = entry(4);
  ASSERT_TRUE(add_awaiting(store(), parked));
  ASSERT_TRUE(add_awaiting(store(), parked));
  EXPECT_EQ(count(kServer), 1u);
  // The revision is its own column beside the encoded entry, and the identifier is the one
  // computed from the entry, which is how a second parking meets the first row.
  EXPECT_EQ(rows("SELECT id, server, channel, revision, data FROM awaiting"),
            std::vector<std::string>{to_hex(Entry::id(parked)) + " -9223372036854775805 11 4 " +
                                     to_hex(to_bytes(parked))});
  auto due = awaiting_up_to(store(), kServer, 4);
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, std::vector<Entry>{parked});
}

TEST_F(AwaitingTest, HandsOutTheLowestRevisionsReachedAtMostTwentyFourAtATime) {
  std::vector<std::uint64_t> order(30);
  // Since 7 and 30 share no factor, each revision appears exactly once: 1, 8, 15, 22, 29, 6 and so
  // on. Insertion order therefore cannot pass for sorted order.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = (i * 7) % 30 + 1;  // 1..30, mixed
  for (const std::uint64_t revision : order) ASSERT_TRUE(add_awaiting(store(), entry(revision)));
  ASSERT_TRUE(add_awaiting(store(), entry(1, 5)));  // another server's

  std::vector<std::uint64_t> lowest(24);
  for (std::size_t i = 0; i < lowest.size(); ++i) lowest[i] = i + 1;
  // All 30 are due, yet 25 to 30 are held back by the limit. Revision 1 appearing once also shows
  // that the other server's entry is filtered out.
  EXPECT_EQ(revisions_due(30), lowest);
  EXPECT_EQ(revisions_due(3), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_TRUE(revisions_due(0).empty());
  // Still 30 after three reads: handing entries out does not remove them, so deletion is a
  // separate step.
  EXPECT_EQ(count(kServer), 30u);
  EXPECT_EQ(count(5), 1u);
  EXPECT_EQ(count(6), 0u);
}

TEST_F(AwaitingTest, AnAbsurdRevisionNeverComesDue) {
  // Stored with the same bits, 2^64 - 1 would read as -1 and sort before every real revision.
  ASSERT_TRUE(add_awaiting(store(), entry(0xFFFFFFFFFFFFFFFF)));
  // 2^63 is the other edge: with the same bits it would read as the smallest signed value.
  ASSERT_TRUE(add_awaiting(store(), entry(0x8000000000000000)));
  ASSERT_TRUE(add_awaiting(store(), entry(2)));
  EXPECT_EQ(revisions_due(1'000'000), std::vector<std::uint64_t>{2});
  EXPECT_EQ(count(kServer), 3u);
}

TEST_F(AwaitingTest, DeletingByIdentifier) {
  const Entry first = entry(1);
  const Entry second = entry(2);
  ASSERT_TRUE(add_awaiting(store(), first));
  ASSERT_TRUE(add_awaiting(store(), second));
  ASSERT_TRUE(delete_awaiting(store(), Entry::id(first)));
  EXPECT_EQ(revisions_due(9), std::vector<std::uint64_t>{2});
  EXPECT_TRUE(delete_awaiting(store(), Entry::id(first)));  // gone already: no error
}

TEST_F(AwaitingTest, AnUndecodableEntryFailsTheWholeBatch) {
  ASSERT_TRUE(add_awaiting(store(), entry(1)));
  // The single byte is too short to decode as an entry. At revision 2 it sorts after the good
  // entry, so the read must drop an entry it could already have decoded.
  exec("INSERT INTO awaiting(id,server,channel,revision,data) VALUES(x'01',?,11,2,x'05')",
       {static_cast<std::int64_t>(kServer)});
  auto due = awaiting_up_to(store(), kServer, 9);
  ASSERT_FALSE(due);
  EXPECT_EQ(due.error(), Error(DecodeError{DecodeErrorKind::UnexpectedEnd}));
}

}  // namespace
}  // namespace qv
