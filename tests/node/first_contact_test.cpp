// First contact and the join link, on a fake network where every packet the node sends can be
// read back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "net/native/endpoint.h"
#include "node_fixture.h"
#include "store/invites.h"

namespace qv::test {
namespace {

class FirstContactTest : public NodeFixture {};

TEST_F(FirstContactTest, CallerWithoutAUsableTicketHearsOnlyWhy) {
  start_owner();
  const PeerDevice other(0x71);
  Bytes24 unknown_ticket;
  unknown_ticket.fill(9);
  // Each case is a different device, so no answer can depend on an earlier caller.
  struct Case {
    const char* name;
    std::uint8_t seed;
    bool own_card;  // false: the card of `other`, not the caller's
    std::optional<Bytes24> ticket;
    std::string error;
  };
  const Case cases[] = {
      {"no ticket", 0x72, true, std::nullopt, "Not a member"},
      {"unknown ticket", 0x73, true, unknown_ticket, std::string(kInviteUnusable)},
      {"someone else's card", 0x74, false, unknown_ticket, "Identity mismatch"},
  };
  std::uint64_t link_id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PeerDevice caller(c.seed);
    const PeerDevice& card_of = c.own_card ? caller : other;
    // The last argument is false for a link the other side opened and true for one the node
    // dialled, as in the join test below.
    TestLink link(++link_id, caller.public_key(), server_, false);
    ContactHello hello{card_of.card(server_, clock_.now_ms()), c.ticket};
    // Moves just the link itself into the event; the TestLink stays here to read back what the
    // node sent.
    push(NetEvent::LinkUp{hello, std::move(link.link)});
    node_->step();
    // One answer, and it carries no policy, no card and no presence.
    const auto sent = link.sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_NE(sent[0].as<ControlPacket::Error>(), nullptr);
    EXPECT_EQ(sent[0].as<ControlPacket::Error>()->message, c.error);
    // The link is dropped once the error is sent, and the member count of one shows that the owner
    // is still alone.
    EXPECT_EQ(node_->links().count(link_id), 0u);
    EXPECT_EQ(policy().policy.members.size(), 1u);
  }
}

// No invite was ever made with this ticket, yet the answer is not kInviteUnusable: a member sends
// the caller on without judging the ticket.
TEST_F(FirstContactTest, MemberSendsTicketHoldersToTheOwner) {
  const PeerDevice owner(0x7A);
  start_member_of(owner);
  const PeerDevice caller(0x7B);
  Bytes24 ticket;
  ticket.fill(5);
  TestLink link(1, caller.public_key(), server_, false);
  push(NetEvent::LinkUp{ContactHello{caller.card(server_, clock_.now_ms()), ticket},
                        std::move(link.link)});
  node_->step();
  const auto sent = link.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_NE(sent[0].as<ControlPacket::Error>(), nullptr);
  EXPECT_EQ(sent[0].as<ControlPacket::Error>()->message, "Invites must go to the owner");
}

TEST_F(FirstContactTest, TicketAdmitsOnceAndTheUseIsSpent) {
  start_owner();
  ASSERT_TRUE(node_->create_invite(server_, 1, 1));
  // Reads the token out of the code, as a joining device would.
  auto invite = parse_invite(node_->last_created_invite()->code, clock_);
  ASSERT_TRUE(invite) << invite.error().message;

  const PeerDevice first(0x75);
  TestLink admitted(1, first.public_key(), server_, false);
  push(NetEvent::LinkUp{ContactHello{first.card(server_, clock_.now_ms()), invite->token},
                        std::move(admitted.link)});
  node_->step();
  const auto welcome = admitted.sent_of<ControlPacket::Welcome>();
  ASSERT_EQ(welcome.size(), 1u);
  // The policy in the welcome already holds the new member, so the admission comes before the
  // answer.
  EXPECT_TRUE(welcome[0].policy.policy.members.count(first.public_key()));
  EXPECT_TRUE(node_->links().at(1).confirmed);

  const PeerDevice second(0x76);
  TestLink refused(2, second.public_key(), server_, false);
  // The same token from another device gets the same answer as an unknown ticket and adds no
  // member.
  push(NetEvent::LinkUp{ContactHello{second.card(server_, clock_.now_ms()), invite->token},
                        std::move(refused.link)});
  node_->step();
  const auto errors = refused.sent_of<ControlPacket::Error>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, kInviteUnusable);
  EXPECT_FALSE(policy().policy.members.count(second.public_key()));
}

// Tries both links that do not wait for a welcome: one the node dialled that is confirmed already,
// and one it accepted. The welcome carries grants made for this device and the owner's own card,
// so the refusal rests on the state of the link and not on the contents.
TEST_F(FirstContactTest, WelcomeOnlyOnALinkThatWaitsForIt) {
  const PeerDevice owner(0x77);
  start_member_of(owner);
  const SignedPolicy full = owner_policy_;
  auto dialled = dial_link(1, owner, full);
  ASSERT_TRUE(node_->links().at(1).confirmed);
  // Clears what was sent while the links came up, so the single error counted below answers the
  // welcome.
  dialled->sent();
  auto accepted = accept_link(2, owner);
  accepted->sent();
  const ControlPacket welcome = ControlPacket::Welcome{
      channel_grants_for(full, node_->device_public_key()), owner.card(server_, clock_.now_ms())};
  for (auto* link : {dialled.get(), accepted.get()}) {
    receive(link == dialled.get() ? 1 : 2, welcome);
    node_->step();
    const auto errors = link->sent_of<ControlPacket::Error>();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "Unexpected welcome");
  }
}

// What ends a pending join, and what does not.
TEST_F(FirstContactTest, JoinEndsOnlyByItsOwnLink) {
  auto started = start_node();
  ASSERT_TRUE(started) << started.error().message;
  node_ = std::move(*started);
  const PeerDevice owner(0x78);
  const PeerDevice stranger(0x79);
  constexpr std::uint64_t kServer = 0x51;
  Invite invite;
  invite.server_id = kServer;
  invite.owner = owner.public_key();
  invite.addresses = {SocketAddress::v4({127, 0, 0, 1}, 4000)};
  invite.token.fill(3);
  invite.expires = clock_.now_ms() + 3'600'000;
  invite.rendezvous_key.fill(7);
  const std::string code = encode_invite(invite);

  struct Case {
    const char* name;
    const PeerDevice* peer;  // of the dialled link; none when no link came up
    // A function, because the link's number is known only once the loop has made the link. The two
    // dial failures ignore the argument, as they have no link.
    std::function<NetEvent(std::uint64_t link)> event;
    std::optional<std::string> notice;
    bool still_pending;
  };
  const auto error = [](std::string text) {
    // Captures the text by copy: the outer lambda's parameter is gone by the time the loop calls
    // this one.
    return [text](std::uint64_t link) {
      return NetEvent(NetEvent::Packet{
          std::make_unique<ControlPacket>(ControlPacket::Error{text}), link});
    };
  };
  // 300 characters are still shown in full. At 301 the text is left out and no notice is given,
  // but the join ends all the same.
  const std::string longest(300, 'x');
  const Case cases[] = {
      {"owner's error", &owner, error("Server is full"), "Server is full", false},
      {"longest shown error", &owner, error(longest), longest, false},
      {"too long to show", &owner, error(std::string(301, 'x')), std::nullopt, false},
      {"someone else's error", &stranger, error("Go away"), "Go away", true},
      {"link closed", &owner,
       [](std::uint64_t link) { return NetEvent(NetEvent::Closed{link}); },
       "Couldn’t join. The other device closed the connection.", false},
      {"dial ran out of time", nullptr,
       [&](std::uint64_t) {
         return NetEvent(
             NetEvent::DialFailed{std::string(kDialTimedOut), kServer, owner.public_key()});
       },
       std::string(kDialTimedOut), false},
      {"dial refused", nullptr,
       [&](std::uint64_t) {
         return NetEvent(NetEvent::DialFailed{"Connection failed: handshake refused", kServer,
                                              owner.public_key()});
       },
       "Connection failed: handshake refused", false},
  };
  std::uint64_t link_id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new join each round, on the same node and with the same code. This relies on the check at
    // the end of the round that the last join is over.
    ASSERT_TRUE(node_->join_with_invite(code));
    std::optional<TestLink> link;
    if (c.peer) {
      link.emplace(++link_id, c.peer->public_key(), kServer, true);
      push(NetEvent::LinkUp{std::nullopt, std::move(link->link)});
    }
    // The link coming up and what happens on it are both queued before one step, which has to take
    // them in that order.
    push(c.event(link_id));
    node_->step();
    while (node_->notices().size() > 1) node_->notices().pop();
    // At most one notice is left by now, the latest. An expected nullopt therefore means that the
    // ring was empty.
    EXPECT_EQ(node_->notices().pop(), c.notice);
    EXPECT_EQ(node_->join_pending(), c.still_pending);
    if (c.still_pending) {
      // Only the owner's dial giving up ends this one.
      node_->drop_link(link_id);
      EXPECT_TRUE(node_->join_pending());
      push(NetEvent::DialFailed{"timed out", kServer, owner.public_key()});
      node_->step();
      // Takes out the notice of this extra failure, which would otherwise still be in the ring
      // when the next case begins.
      node_->notices().pop();
    }
    EXPECT_FALSE(node_->join_pending());
  }
}

// The transport's word on a dial can be lost to a full event queue; the join still ends, as a
// dial that ran out of time does.
TEST_F(FirstContactTest, JoinWhoseDialOutcomeIsLostEndsByItsDeadline) {
  auto started = start_node();
  ASSERT_TRUE(started) << started.error().message;
  node_ = std::move(*started);
  const PeerDevice owner(0x7C);
  Invite invite;
  invite.server_id = 0x52;
  invite.owner = owner.public_key();
  invite.addresses = {SocketAddress::v4({127, 0, 0, 1}, 4000)};
  invite.token.fill(4);
  invite.expires = clock_.now_ms() + 3'600'000;
  invite.rendezvous_key.fill(7);
  ASSERT_TRUE(node_->join_with_invite(encode_invite(invite)));
  // Empties the ring, so the notice read at the end is the one the deadline gives.
  while (node_->notices().pop()) {
  }
  // No event is pushed in this test, so the clock alone can end the join: still pending 250 ms
  // before kDialOutcomeDeadline, over when it is reached exactly.
  clock_.advance(kDialOutcomeDeadline - std::chrono::milliseconds(250));
  node_->step();
  EXPECT_TRUE(node_->join_pending());
  clock_.advance(std::chrono::milliseconds(250));
  node_->step();
  EXPECT_FALSE(node_->join_pending());
  EXPECT_EQ(node_->notices().pop(), std::string(kDialTimedOut));
}

}  // namespace
}  // namespace qv::test
