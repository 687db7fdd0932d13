/*
 * Drives one node through step() with scripted network events and a manual clock, then checks the
 * packets it sends, the links it keeps, the dials it makes and the notices it raises. Events wait
 * in the fake network's queue until a step takes them, and time moves only when a test advances
 * the clock, so periodic work needs both an advance and a step. Reading a TestLink with sent()
 * empties it, which is why many tests call it once and drop the result before the part they check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "node_fixture.h"
#include "store/channel_log.h"

namespace qv::test {
namespace {

using std::chrono::milliseconds;

class NodeStepTest : public NodeFixture {
 protected:
  // Each test starts as the owner of a server with member_ admitted but not yet linked.
  void SetUp() override {
    start_owner();
    admit(member_);
  }

  const PeerDevice member_{0x71};
};

TEST_F(NodeStepTest, EachStepHandlesAtMost96Events) {
  auto link = accept_link(1, member_);
  // accept_link has already stepped past the LinkUp, so exactly these 200 packets are queued. Each
  // one handled moves change_counter by one, which makes the counter a measure of events per step:
  // 96 + 96 + 8 = 200, with the rest left queued in between.
  for (int i = 0; i < 200; ++i) receive(1, ControlPacket::Presence{Presence{}});
  std::vector<std::uint64_t> handled;
  for (int step = 0; step < 3; ++step) {
    const std::uint64_t before = node_->change_counter();
    node_->step();
    handled.push_back(node_->change_counter() - before);
  }
  EXPECT_EQ(handled, (std::vector<std::uint64_t>{96, 96, 8}));
}

TEST_F(NodeStepTest, LinksThatWaitTooLongAreDropped) {
  // A dialled link whose welcome never comes.
  TestLink dialled(2, member_.public_key(), server_, true);
  push(NetEvent::LinkUp{std::nullopt, std::move(dialled.link)});
  // A confirmed link whose history request is never answered.
  auto silent = accept_link(3, member_);
  ASSERT_EQ(node_->links().size(), 2u);
  node_->step();
  ASSERT_EQ(silent->sent_of<ControlPacket::HistoryRequest>().size(), 1u);

  clock_.advance(kReplyTimeout);
  node_->step();
  EXPECT_EQ(node_->links().size(), 2u);  // exactly 20 s is not yet too long
  // The limit is exclusive: a wait of kReplyTimeout is allowed and one millisecond more drops both
  // links, the unconfirmed one and the one without an answer.
  clock_.advance(milliseconds(1));
  node_->step();
  EXPECT_TRUE(node_->links().empty());
}

TEST_F(NodeStepTest, ClosedLinksAreDroppedByMaintenance) {
  auto link = accept_link(1, member_);
  // No Closed event is pushed for this link, so the node has to notice the closed connection
  // itself once a maintenance pass is due.
  link->connection->close(0, "bye");
  clock_.advance(kMaintenanceInterval);
  node_->step();
  EXPECT_TRUE(node_->links().empty());
  EXPECT_EQ(node_->connected_peers(server_), 0u);

  auto other = accept_link(2, member_);
  // With the event the link goes in the very next step, without any advance of the clock.
  push(NetEvent::Closed{2});
  node_->step();
  EXPECT_TRUE(node_->links().empty());
}

TEST_F(NodeStepTest, FirstRequestOfAConfirmedLinkAsksForHistoryWithTheSummary) {
  auto link = accept_link(1, member_);
  const auto sent = link->sent();
  ASSERT_EQ(sent.size(), 4u);  // welcome, the other cards, our presence, then the request
  EXPECT_TRUE(sent[0].as<ControlPacket::Welcome>());
  const auto* request = sent[3].as<ControlPacket::HistoryRequest>();
  ASSERT_TRUE(request);
  // The channel stays at the front of the queue while its request is unanswered.
  EXPECT_EQ(request->channel, node_->links().at(1).sync.queue.front());
  EXPECT_FALSE(request->before);
  EXPECT_TRUE(request->summary);
  node_->step();  // one request at a time
  EXPECT_TRUE(link->sent_of<ControlPacket::HistoryRequest>().empty());
}

TEST_F(NodeStepTest, FloodMeterCutsAPeerOverItsBudget) {
  const ControlPacket action(ControlPacket::Action{PolicyAction{PolicyAction::EditServer{"x", 1}}});
  // One packet of 16,000 ids is enough to be cut while nine small requests are not, so the budget
  // depends on more than the number of packets.
  ControlPacket::HaveIds huge;
  huge.ids.resize(16'000);
  const struct {
    const char* what;
    std::vector<ControlPacket> packets;
    milliseconds pause;  // between packets
    bool dropped;
  } cases[] = {
      {"nine management requests", std::vector<ControlPacket>(9, action), milliseconds(0), false},
      {"ten management requests", std::vector<ControlPacket>(10, action), milliseconds(0), true},
      {"ten, a second apart", std::vector<ControlPacket>(10, action), milliseconds(1000), false},
      {"one huge list", {ControlPacket(huge)}, milliseconds(0), true},
  };
  std::uint64_t link_id = 10;
  for (const auto& c : cases) {
    // A new link starts with a fresh budget. The third case begins at the same clock time at which
    // the second was cut, for the same member, and still passes.
    ++link_id;
    auto link = accept_link(link_id, member_);
    for (const ControlPacket& packet : c.packets) {
      receive(link_id, packet);
      // Stepping after each packet lets the node handle it at its own time; queued together, the
      // ten would all count at one moment and the pause would mean nothing.
      node_->step();
      clock_.advance(c.pause);
    }
    EXPECT_EQ(node_->links().count(link_id) == 0, c.dropped) << c.what;
    // Removes a link that survived its case, so that the next one starts without it.
    node_->drop_link(link_id);
  }
}

TEST_F(NodeStepTest, EveryPacketButTheWelcomeNeedsAConfirmedMembersLink) {
  TestLink dialled(2, member_.public_key(), server_, true);
  push(NetEvent::LinkUp{std::nullopt, std::move(dialled.link)});
  // The link is dialled and has no welcome yet, so even a Noop is too early. The error goes out
  // before the link is dropped.
  receive(2, ControlPacket::Noop{});
  node_->step();
  const auto errors = dialled.sent_of<ControlPacket::Error>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Handshake incomplete");
  EXPECT_EQ(node_->links().count(2), 0u);  // it never was a member's link

  auto link = accept_link(3, member_);
  link->sent();
  // On an accepted link it is this node that sends the welcome, so one coming from the peer is out
  // of place even with a valid policy and card.
  receive(3, ControlPacket::Welcome{policy(), member_.card(server_, clock_.now_ms())});
  node_->step();
  const auto refused = link->sent_of<ControlPacket::Error>();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].message, "Unexpected welcome");
  EXPECT_EQ(node_->links().count(3), 1u);  // a member's link survives its errors
}

TEST_F(NodeStepTest, FirstContactIsRefusedToStrangersAndImpostors) {
  const PeerDevice stranger(0x72);
  const struct {
    const char* what;
    PublicKey peer;
    std::uint64_t server;
    SignedContactCard card;
    // The first case would also fail as "Not a member", so its error shows that the card is
    // compared with the link's key before membership is looked at.
    std::string_view error;
  } cases[] = {
      {"card of someone else", stranger.public_key(), server_,
       member_.card(server_, clock_.now_ms()), "Identity mismatch"},
      {"unknown server", member_.public_key(), server_ + 1,
       member_.card(server_ + 1, clock_.now_ms()), "Server not found"},
      {"not a member", stranger.public_key(), server_, stranger.card(server_, clock_.now_ms()),
       "Not a member"},
  };
  std::uint64_t link_id = 20;
  for (const auto& c : cases) {
    TestLink link(++link_id, c.peer, c.server, false);
    push(NetEvent::LinkUp{ContactHello{c.card, std::nullopt}, std::move(link.link)});
    node_->step();
    const auto sent = link.sent();
    ASSERT_EQ(sent.size(), 1u) << c.what;
    ASSERT_TRUE(sent[0].as<ControlPacket::Error>()) << c.what;
    EXPECT_EQ(sent[0].as<ControlPacket::Error>()->message, c.error) << c.what;
    // The refused link gets its one error and is not kept.
    EXPECT_TRUE(node_->links().empty()) << c.what;
  }
}

TEST_F(NodeStepTest, KeepAliveGoesToMembersEveryTwoAndAHalfSeconds) {
  auto link = accept_link(1, member_);
  link->sent();
  clock_.advance(milliseconds(2400));
  node_->step();
  EXPECT_TRUE(link->sent_of<ControlPacket::Noop>().empty());
  // Carries the time past 2,500 ms and makes a maintenance pass due, which sends a single Noop.
  clock_.advance(kMaintenanceInterval);
  node_->step();
  EXPECT_EQ(link->sent_of<ControlPacket::Noop>().size(), 1u);
}

TEST_F(NodeStepTest, NewAddressesRepublishTheOwnCard) {
  // The link comes up late enough that its unanswered history request is not yet stale.
  clock_.advance(milliseconds(19'500));
  node_->step();
  auto link = accept_link(1, member_);
  link->sent();
  const SocketAddress moved = SocketAddress::v4({192, 168, 7, 7}, 40000);
  network_->addresses = {moved};
  // With the 19,500 ms before the link this makes 20,500 ms since the start, while the history
  // request is only 1,000 ms old and far from kReplyTimeout.
  clock_.advance(milliseconds(1'000));
  node_->step();
  const auto contacts = link->sent_of<ControlPacket::Contacts>();
  ASSERT_EQ(contacts.size(), 1u);
  ASSERT_EQ(contacts[0].cards.size(), 1u);
  EXPECT_EQ(contacts[0].cards[0].card.addresses, std::vector<SocketAddress>{moved});
}

// A store that refuses our new card fails the address step; the pass goes on (a closed link
// is still dropped), and the lasting failure is told once, until the step works again.
TEST_F(NodeStepTest, MaintenanceGoesOnPastAFailingStepAndTellsItOnce) {
  clock_.advance(milliseconds(19'500));
  node_->step();
  auto link = accept_link(1, member_);
  link->connection->close(0, "bye");
  // Clears notices left from the setup, so the counts below belong to the failing step alone.
  while (node_->notices().pop()) {
  }
  // The trigger makes SQLite abort every insert into contacts, which fails the saving of the new
  // card without touching the rest of the store.
  const auto refuse_cards = [&](bool refuse) {
    Status done = node_->store().database().execute_script(
        refuse ? "CREATE TRIGGER refuse_cards BEFORE INSERT ON contacts "
                 "BEGIN SELECT RAISE(ABORT, 'cards refused'); END"
               : "DROP TRIGGER refuse_cards");
    ASSERT_TRUE(done) << done.error().message;
  };
  // Every call moves to another address (.1, .2, .3), so there is a new card to store each time;
  // an unchanged address would not reach the trigger.
  std::uint8_t moved = 1;
  const auto addresses_move = [&] {
    network_->addresses = {SocketAddress::v4({192, 168, 7, moved++}, 40000)};
    clock_.advance(milliseconds(20'001));
    node_->step();
  };
  refuse_cards(true);
  network_->addresses = {SocketAddress::v4({192, 168, 7, 7}, 40000)};
  clock_.advance(milliseconds(1'000));
  node_->step();
  // The closed link is dropped in the same step in which the card could not be stored.
  EXPECT_EQ(node_->links().count(1), 0u);
  EXPECT_EQ(node_->notices().size(), 1u);
  node_->notices().pop();

  addresses_move();
  EXPECT_TRUE(node_->notices().empty());  // the same failure, still lasting

  // The success in between is silent but ends the lasting failure. The whole run is: fails and is
  // told, fails quietly, works quietly, fails and is told again.
  refuse_cards(false);
  addresses_move();
  EXPECT_TRUE(node_->notices().empty());
  refuse_cards(true);
  addresses_move();
  EXPECT_EQ(node_->notices().size(), 1u);  // failing again after a success is news
}

// A dial whose outcome the transport never delivered gives up its place after a while, and the
// member is dialled again as after a failed dial.
TEST_F(NodeStepTest, DialWithoutAnOutcomeIsForgotten) {
  // Gives the node a card, and so an address, to dial the member by.
  ASSERT_TRUE(node_->store_member_card(server_, member_.card(server_, clock_.now_ms())));
  const auto dials_of_member = [&] {
    return std::count_if(network_->dials.begin(), network_->dials.end(),
                         [&](const auto& dial) { return dial.first == member_.public_key(); });
  };
  // Past the tie-break's head start, whichever key is smaller.
  for (int pass = 0; pass < 2; ++pass) {
    clock_.advance(kTieBreakDelay);
    node_->step();
  }
  ASSERT_EQ(dials_of_member(), 1);
  const auto started = clock_.now();
  while (clock_.now() - started < kDialOutcomeDeadline) {
    clock_.advance(kMaintenanceInterval);
    node_->step();
  }
  EXPECT_EQ(dials_of_member(), 1);  // still in flight until its deadline
  // Allows the wait that follows a failed dial, plus one interval so that a maintenance pass is
  // due.
  clock_.advance(kDialRetryAfterFailure + kMaintenanceInterval);
  node_->step();
  EXPECT_EQ(dials_of_member(), 2);
}

// At most twelve dials at once; a member whose dial failed waits five seconds for the next.
TEST_F(NodeStepTest, DialsAreCappedAndAFailedOneWaits) {
  std::vector<PeerDevice> members;
  // One member more than there are places, so exactly one is left without a dial after the first
  // passes.
  for (std::uint8_t seed = 0x80; seed < 0x80 + kMaxDialsInFlight + 1; ++seed) {
    members.emplace_back(seed);
  }
  for (const PeerDevice& member : members) {
    admit(member);
    ASSERT_TRUE(node_->store_member_card(server_, member.card(server_, clock_.now_ms())));
  }
  const auto passes = [&](int count) {
    for (int pass = 0; pass < count; ++pass) {
      clock_.advance(kTieBreakDelay);
      node_->step();
    }
  };
  passes(3);
  ASSERT_EQ(network_->dials.size(), kMaxDialsInFlight);
  std::set<PublicKey> dialled;
  for (const auto& [peer, server] : network_->dials) dialled.insert(peer);
  // The set drops duplicates, so its size shows that no member was dialled twice.
  ASSERT_EQ(dialled.size(), kMaxDialsInFlight);

  // Two dials fail: one place goes to the member never dialled, the failed two wait.
  const PublicKey failed = network_->dials[0].first;
  push(NetEvent::DialFailed{"timed out", server_, failed});
  push(NetEvent::DialFailed{"timed out", server_, network_->dials[1].first});
  network_->dials.clear();
  clock_.advance(kMaintenanceInterval);
  node_->step();
  // Two places are free but only one is used, since both failed members are still waiting.
  ASSERT_EQ(network_->dials.size(), 1u);
  EXPECT_EQ(dialled.count(network_->dials[0].first), 0u);
  // Counted from the step that handled the failures, this stops one interval short of
  // kDialRetryAfterFailure. The next advance reaches it exactly, and that is enough to dial.
  clock_.advance(kDialRetryAfterFailure - kMaintenanceInterval);
  node_->step();
  EXPECT_EQ(network_->dials.size(), 1u);
  clock_.advance(kMaintenanceInterval);
  node_->step();
  // Of twelve dials two failed and one was added, so eleven are in flight and a single place is
  // open.
  EXPECT_EQ(network_->dials.size(), 2u);  // the one place left, to one of the two
}

TEST_F(NodeStepTest, NewCardsAreStoredAndPassedToTheOtherLinks) {
  const PeerDevice second(0x73);
  admit(second);
  auto from = accept_link(1, member_);
  auto to = accept_link(2, second);
  from->sent();
  to->sent();
  ControlPacket::Contacts many;
  // The oversized packet is refused as a whole. The other link is not read again until after the
  // next packet, so the single Contacts found there also shows that none of these cards were
  // passed on.
  many.cards.assign(129, second.card(server_, clock_.now_ms()));
  receive(1, many);
  node_->step();
  const auto errors = from->sent_of<ControlPacket::Error>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Too many contacts");

  // One millisecond later than the card sent when the link came up, which makes it the newer one.
  const SignedContactCard newer = member_.card(server_, clock_.now_ms() + 1);
  receive(1, ControlPacket::Contacts{{newer}});
  node_->step();
  const auto passed = to->sent_of<ControlPacket::Contacts>();
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].cards, std::vector<SignedContactCard>{newer});
  // The sender does not get its own card back.
  EXPECT_TRUE(from->sent_of<ControlPacket::Contacts>().empty());
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

TEST_F(NodeStepTest, UpcomingEventIsAnnouncedOnce) {
  std::uint64_t text = 0;
  for (const ChannelRecord& record : policy().channels) {
    if (record.channel.kind == ChannelKind::Text) text = record.channel.id;
  }
  EntryBody body;
  body.value = EntryBody::Event{Event{"Film night", clock_.now_ms() + 90'000, 60, ""}};
  const Entry entry =
      Entry::sign(node_->device_key(), policy().policy, text, body, clock_, random_);
  // Written straight into the store, so it is the periodic calendar check that has to find the
  // event.
  auto appended = append_entry(node_->store(), entry, policy(), std::nullopt, clock_);
  ASSERT_TRUE(appended) << appended.error().message;
  ASSERT_TRUE(*appended);
  while (node_->notices().pop()) {
  }

  clock_.advance(kCalendarCheckInterval);
  node_->step();
  // Less than 90 s remain after the advance, and "2 min" shows that the time left is rounded up.
  EXPECT_EQ(node_->notices().pop(), "Test crew \u00B7 Film night starts in 2 min");
  clock_.advance(kCalendarCheckInterval);
  node_->step();
  // The second check comes after the event has been told and must stay silent.
  EXPECT_EQ(node_->notices().pop(), std::nullopt);
}

}  // namespace
}  // namespace qv::test
