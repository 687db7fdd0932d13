/*
 * Publishes the node's own contact card again and checks the time it is stamped with and where it
 * goes. Both tests start as an owner, whose own card is already in servers() before the first
 * publish. One moves the manual clock back and forth and reads each new stamp; the other links a
 * member and compares the card it was sent with the stored one.
 */
#include <gtest/gtest.h>

#include "node_fixture.h"
#include "store/contacts.h"

namespace qv::test {
namespace {

class CardPublishingTest : public NodeFixture {
 protected:
  std::int64_t own_time() {
    return node_->servers().at(server_).cards.at(node_->device_public_key()).card.time;
  }
};

TEST_F(CardPublishingTest, CardTimesRiseButStayNearOurClock) {
  start_owner();
  const std::int64_t first = own_time();
  ASSERT_TRUE(node_->publish_contact_card(server_));
  ASSERT_TRUE(node_->publish_contact_card(server_));
  EXPECT_EQ(own_time(), first + 2);  // same millisecond, still strictly later

  // A card stamped five minutes ahead (our clock went back): the next one is cut to 119 s.
  clock_.set_now_ms(clock_.now_ms() - 5 * 60'000);
  ASSERT_TRUE(node_->publish_contact_card(server_));
  // The last stamp was 300,002 ms ahead of the clock, so staying near the clock wins over rising.
  EXPECT_EQ(own_time(), clock_.now_ms() + 119'000);

  clock_.advance(std::chrono::hours(1));
  ASSERT_TRUE(node_->publish_contact_card(server_));
  EXPECT_EQ(own_time(), clock_.now_ms());
}

TEST_F(CardPublishingTest, CardIsStoredAndSentToConnectedPeers) {
  start_owner();
  const PeerDevice member(0x81);
  admit(member);
  auto link = accept_link(1, member);
  // Empties the link's record, so what is read below comes from the publish alone.
  link->sent();
  ASSERT_TRUE(node_->publish_contact_card(server_));
  const auto sent = link->sent_of<ControlPacket::Contacts>();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].cards.size(), 1u);
  const SignedContactCard& card = sent[0].cards[0];
  EXPECT_TRUE(ContactCard::verify(card, server_, clock_));
  EXPECT_EQ(card.card.rendezvous_key, node_->signaling_secret().public_key().bytes);
  EXPECT_EQ(card.card.profile, node_->profile());
  auto stored = contacts(node_->store(), server_);
  ASSERT_TRUE(stored);
  EXPECT_NE(std::find(stored->begin(), stored->end(), card), stored->end());
}

}  // namespace
}  // namespace qv::test
