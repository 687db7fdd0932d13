// When a joining device asks its owner for membership through the mailbox, and what an owner
// remembers of devices that asked without a ticket.
#include "node/membership_requests.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace qv::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Instant = MembershipRequests::Instant;
using Servers = std::vector<std::uint64_t>;

PublicKey key_of(std::uint8_t b) {
  PublicKey key;
  key.bytes.fill(b);
  return key;
}

TEST(MembershipRequestsTest, AJoinAsksAfterTenSecondsThenEverySixtyOne) {
  MembershipRequests requests;
  const Instant start{};
  struct Row {
    milliseconds at;
    std::set<std::uint64_t> waiting;
    Servers due;
  };
  // Server 1 waits from the start; server 2 from 5 s on, leaves at 20 s and comes back at 30 s.
  const std::vector<Row> rows = {
      {milliseconds(0), {1}, {}},
      {milliseconds(5'000), {1, 2}, {}},
      {milliseconds(9'999), {1, 2}, {}},
      {milliseconds(10'000), {1, 2}, {1}},
      {milliseconds(10'250), {1, 2}, {}},
      {milliseconds(15'000), {1, 2}, {2}},
      {milliseconds(20'000), {1}, {}},
      {milliseconds(30'000), {1, 2}, {}},
      {milliseconds(39'999), {1, 2}, {}},
      {milliseconds(40'000), {1, 2}, {2}},
      {milliseconds(70'999), {1, 2}, {}},
      {milliseconds(71'000), {1, 2}, {1}},
      {milliseconds(101'000), {1, 2}, {2}},
      {milliseconds(132'000), {1, 2}, {1}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(requests.due(start + row.at, row.waiting), row.due) << row.at.count() << " ms";
  }
}

TEST(MembershipRequestsTest, OneOwnerIsAskedAtMostOnceInFourSeconds) {
  MembershipRequests requests;
  const Instant start{};
  EXPECT_TRUE(requests.may_request(1, key_of(1), start));
  EXPECT_FALSE(requests.may_request(1, key_of(1), start + milliseconds(3'999)));
  // Another owner, or the same owner for another server, is apart.
  EXPECT_TRUE(requests.may_request(1, key_of(2), start + milliseconds(1)));
  EXPECT_TRUE(requests.may_request(2, key_of(1), start + milliseconds(1)));
  EXPECT_TRUE(requests.may_request(1, key_of(1), start + seconds(4)));
  EXPECT_FALSE(requests.may_request(1, key_of(1), start + seconds(5)));
  // Expired entries go; what is left still counts.
  requests.expire(start + seconds(7));
  EXPECT_FALSE(requests.may_request(1, key_of(1), start + seconds(7)));
  requests.expire(start + seconds(8));
  EXPECT_TRUE(requests.may_request(1, key_of(1), start + seconds(8)));
}

TEST(MembershipRequestsTest, TheOwnerRemembersTicketlessRequestsForFourMinutesAndAtMostSoMany) {
  MembershipRequests requests;
  const Instant start{};
  requests.note_ticketless(5, key_of(1), start);
  EXPECT_TRUE(requests.asked_without_ticket(5, key_of(1), start + seconds(239)));
  EXPECT_FALSE(requests.asked_without_ticket(5, key_of(1), start + seconds(240)));
  EXPECT_FALSE(requests.asked_without_ticket(6, key_of(1), start));
  EXPECT_FALSE(requests.asked_without_ticket(5, key_of(2), start));
  // Asking again starts the time anew.
  requests.note_ticketless(5, key_of(1), start + seconds(100));
  requests.expire(start + seconds(300));
  EXPECT_TRUE(requests.asked_without_ticket(5, key_of(1), start + seconds(300)));
  requests.expire(start + seconds(340));
  EXPECT_FALSE(requests.asked_without_ticket(5, key_of(1), start + seconds(300)));

  // Past the cap the oldest entry goes first.
  for (std::size_t i = 0; i <= kMaxTicketlessRequests; ++i) {
    requests.note_ticketless(i + 1, key_of(9), start + milliseconds(i));
  }
  const Instant later = start + seconds(1);
  EXPECT_FALSE(requests.asked_without_ticket(1, key_of(9), later));
  EXPECT_TRUE(requests.asked_without_ticket(2, key_of(9), later));
  EXPECT_TRUE(requests.asked_without_ticket(kMaxTicketlessRequests + 1, key_of(9), later));

  requests.forget_server(2);
  EXPECT_FALSE(requests.asked_without_ticket(2, key_of(9), later));
}

}  // namespace
}  // namespace qv::test
