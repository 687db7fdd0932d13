/*
 * Issues invitations and asks whether they can still be used. The table keeps a digest of the
 * token, and an invitation is usable while its expiry lies after now and its remaining count is
 * above zero. add_invite also clears out dead rows, so the tests that need used-up or expired ones
 * write them with put() and then ask through usable() and any_live().
 */
#include "store/invites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hash.h"
#include "store_fixture.h"

namespace qv {
namespace {


Bytes24 token(std::uint8_t fill) {
  Bytes24 out;
  out.fill(fill);
  return out;
}

// Fills the fields these tests need; the number of uses is no part of the invite and goes to
// add_invite separately.
Invite invite(std::uint64_t server, std::uint8_t token_fill, std::int64_t expires) {
  Invite made;
  made.server_id = server;
  made.token = token(token_fill);
  made.expires = expires;
  return made;
}

class InvitesTest : public test::StoreFixture {
 protected:
  bool usable(std::uint64_t server, std::uint8_t token_fill) {
    auto answer = invite_usable(store(), server, token(token_fill), clock_);
    EXPECT_TRUE(answer) << answer.error().message;
    // A failed query also gives false, but the expectation above has then already failed the test,
    // so it cannot pass for a plain refusal.
    return answer && *answer;
  }
  bool any_live() {
    auto answer = has_live_invite(store(), clock_);
    EXPECT_TRUE(answer) << answer.error().message;
    return answer && *answer;
  }
  // A row as a device would have it after some uses, written past add_invite.
  void put(std::uint64_t server, std::uint8_t token_fill, std::int64_t expires,
           std::int64_t remaining) {
    // The digest has to be made with invite_digest, or invite_usable would not find the row.
    exec("INSERT INTO invites(server,digest,expires,remaining) VALUES(?,?,?,?)",
         {static_cast<std::int64_t>(server), test::blob(invite_digest(token(token_fill))),
          expires, remaining});
  }
};

TEST_F(InvitesTest, StoresTheTokensHashNotTheToken) {
  ASSERT_TRUE(add_invite(store(), invite(0x8000000000000001, 0xAB, kNow + 3'600'000), 5, clock_));
  // The server identifier has its top bit set and is stored as a negative number. The digest is
  // the plain BLAKE3 hash of the 24 token bytes.
  EXPECT_EQ(rows("SELECT server, digest, expires, remaining FROM invites"),
            std::vector<std::string>{"-9223372036854775807 " +
                                     to_hex(blake3_hash(token(0xAB))) + " " +
                                     std::to_string(kNow + 3'600'000) + " 5"});
  EXPECT_TRUE(usable(0x8000000000000001, 0xAB));
}

TEST_F(InvitesTest, UsableOnlyForItsServerAndTokenBeforeItsExpiry) {
  // One use is enough for the repeated questions below, because asking does not use it up.
  ASSERT_TRUE(add_invite(store(), invite(7, 1, kNow + 1000), 1, clock_));
  EXPECT_TRUE(usable(7, 1));
  EXPECT_FALSE(usable(8, 1));  // another server's invitation
  EXPECT_FALSE(usable(7, 2));  // a token nobody issued
  EXPECT_TRUE(any_live());

  clock_.set_now_ms(kNow + 999);
  EXPECT_TRUE(usable(7, 1));
  clock_.set_now_ms(kNow + 1000);  // expiry must lie after now
  EXPECT_FALSE(usable(7, 1));
  EXPECT_FALSE(any_live());
}

TEST_F(InvitesTest, UsedUpInvitationsAreNotUsable) {
  put(7, 1, kNow + 1000, 0);
  // A count below zero is used up as well, so testing for zero alone would not do.
  put(7, 2, kNow + 1000, -1);
  EXPECT_FALSE(usable(7, 1));
  EXPECT_FALSE(usable(7, 2));
  EXPECT_FALSE(any_live());
  put(9, 3, kNow + 1000, 1);
  EXPECT_TRUE(any_live());
}

TEST_F(InvitesTest, AddingPrunesDeadInvitationsOfEveryServer) {
  put(1, 1, kNow + 5000, 0);  // used up
  put(2, 2, kNow, 3);         // expires this very millisecond
  put(3, 3, kNow - 1, 3);     // expired
  // One millisecond past now is enough to survive the pruning.
  put(4, 4, kNow + 1, 1);     // live
  ASSERT_TRUE(add_invite(store(), invite(5, 5, kNow + 5000), 100, clock_));
  EXPECT_EQ(rows("SELECT server, remaining FROM invites ORDER BY server"),
            (std::vector<std::string>{"4 1", "5 100"}));
}

TEST_F(InvitesTest, TheSameTokenTwiceFailsWithTheConstraintError) {
  ASSERT_TRUE(add_invite(store(), invite(1, 1, kNow + 5000), 1, clock_));
  // The server differs, but a digest must be unique in the whole table, not per server. The
  // refused invitation leaves the first one untouched.
  const Status again = add_invite(store(), invite(2, 1, kNow + 9000), 1, clock_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "UNIQUE constraint failed: invites.digest");
  EXPECT_EQ(rows("SELECT server FROM invites"), std::vector<std::string>{"1"});
}

TEST_F(InvitesTest, DeletingAServersInvitationsLeavesOthers) {
  ASSERT_TRUE(add_invite(store(), invite(1, 1, kNow + 5000), 1, clock_));
  ASSERT_TRUE(add_invite(store(), invite(1, 2, kNow + 5000), 1, clock_));
  ASSERT_TRUE(add_invite(store(), invite(2, 3, kNow + 5000), 1, clock_));

  ASSERT_TRUE(delete_invites(store(), 1));
  EXPECT_FALSE(usable(1, 1));
  EXPECT_FALSE(usable(1, 2));
  // The invitation of server 2 is what remains live.
  EXPECT_TRUE(any_live());

  ASSERT_TRUE(delete_invites(store(), 2));
  EXPECT_FALSE(any_live());
  EXPECT_TRUE(delete_invites(store(), 2));  // nothing left to delete is no error
}

}  // namespace
}  // namespace qv
