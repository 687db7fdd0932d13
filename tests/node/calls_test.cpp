// Pending calls and the poll of signals: the cap, what a failed send leaves, time-outs, and the
// poll's periods; and on a node, how a join's failed calls end.
#include "node/calls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/invite.h"
#include "node_fixture.h"
#include "support/node_fakes.h"
#include "support/scripted_mail_lanes.h"

namespace qv::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

Bytes32 filled32(std::uint8_t b) {
  Bytes32 out{};
  out.fill(b);
  return out;
}

class CallsTest : public ::testing::Test {
 protected:
  CallsTest() : random_(filled32(5)) {}

  void SetUp() override {
    auto opened = Store::open(dir_.path() / "profile");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = std::make_unique<Store>(std::move(*opened));
    auto started = fake_transport(network_)(key_, 0, random_);
    ASSERT_TRUE(started) << started.error().message;
    transport_ = std::move(*started);
    context_ = std::make_unique<NodeContext>(NodeContext{*store_, *transport_, links_, servers_, clock_,
                                                         random_, notices_, key_, signaling_, url_,
                                                         changes_});
    calls_ = std::make_unique<Calls>(*context_, lanes_);
  }
  void TearDown() override {
    if (transport_) transport_->shutdown();
  }

  PendingCall call() const {
    PendingCall c;
    c.server = 9;
    c.peer = peer_.public_key();
    c.peer_rendezvous = filled32(8);
    return c;
  }

  Result<std::uint64_t> place() { return calls_->place(call(), IntroductionBody::Declined{}); }

  TempDir dir_;
  ManualClock clock_{kTestStartMs};
  SeededRandom random_;
  std::shared_ptr<FakeNetwork> network_ = std::make_shared<FakeNetwork>();
  SigningKey key_ = SigningKey::from_seed(filled32(1));
  SigningKey peer_ = SigningKey::from_seed(filled32(2));
  X25519KeyPair signaling_ = X25519KeyPair::from_secret(filled32(3));
  std::string url_ = std::string(kTestMailbox);
  std::uint64_t changes_ = 0;
  std::unique_ptr<Store> store_;
  std::unique_ptr<NodeTransport> transport_;
  LinkTable links_;
  ServerMap servers_;
  NoticeRing notices_;
  std::shared_ptr<ScriptedMailState> mail_ = std::make_shared<ScriptedMailState>();
  ScriptedMailLanes lanes_{mail_};
  std::unique_ptr<NodeContext> context_;
  std::unique_ptr<Calls> calls_;
};

TEST_F(CallsTest, TheTwentyFifthCallIsRefusedAndAFailedSendLeavesNothing) {
  mail_->refusal = "Mailbox busy. Try again shortly";
  EXPECT_EQ(place().error().message, "Mailbox busy. Try again shortly");
  EXPECT_EQ(calls_->pending(), 0u);
  mail_->refusal.reset();

  for (std::size_t i = 0; i < kMaxPendingCalls; ++i) ASSERT_TRUE(place());
  EXPECT_EQ(mail_->count(MailJobKind::PostSignal), kMaxPendingCalls);
  const auto refused = place();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Too many connections in progress");
  EXPECT_EQ(calls_->pending(), kMaxPendingCalls);
}

TEST_F(CallsTest, ACallRunsOutOfTimeAndThePollFollowsWhetherCallsArePending) {
  // Idle: every two seconds.
  calls_->poll(clock_.now());
  ASSERT_EQ(mail_->count(MailJobKind::FetchSignals), 1u);
  ASSERT_TRUE(mail_->answer(MailJobKind::FetchSignals, MailResponse{MailResponse::Signals{}}));
  calls_->poll_done(*lanes_.take_result());
  clock_.advance(seconds(2) - milliseconds(1));
  calls_->poll(clock_.now());
  EXPECT_EQ(mail_->count(MailJobKind::FetchSignals), 0u);
  clock_.advance(milliseconds(1));
  calls_->poll(clock_.now());
  ASSERT_EQ(mail_->count(MailJobKind::FetchSignals), 1u);
  // A poll in flight is not doubled.
  calls_->poll(clock_.now() + seconds(5));
  EXPECT_EQ(mail_->count(MailJobKind::FetchSignals), 1u);
  ASSERT_TRUE(mail_->answer(MailJobKind::FetchSignals, MailResponse{MailResponse::Signals{}}));
  calls_->poll_done(*lanes_.take_result());

  // With a call pending the poll comes at once, then every 0.4 s.
  const std::uint64_t id = place().value();
  calls_->poll(clock_.now());
  ASSERT_EQ(mail_->count(MailJobKind::FetchSignals), 1u);
  ASSERT_TRUE(mail_->answer(MailJobKind::FetchSignals, MailResponse{MailResponse::Signals{}}));
  calls_->poll_done(*lanes_.take_result());
  clock_.advance(milliseconds(400));
  calls_->poll(clock_.now());
  EXPECT_EQ(mail_->count(MailJobKind::FetchSignals), 1u);

  clock_.advance(kCallTimeout - milliseconds(401));
  EXPECT_TRUE(calls_->expired(clock_.now()).empty());
  clock_.advance(milliseconds(1));
  EXPECT_EQ(calls_->expired(clock_.now()), std::vector<std::uint64_t>{id});
}

class JoinCallTest : public NodeFixture {
 protected:
  std::string invite_code(std::vector<SocketAddress> addresses) {
    Invite invite;
    invite.server_id = 0x51;
    invite.owner = owner_.public_key();
    invite.addresses = std::move(addresses);
    invite.token.fill(3);
    invite.expires = clock_.now_ms() + 3'600'000;
    invite.rendezvous_key.fill(7);
    return encode_invite(invite);
  }

  std::vector<std::string> notices() {
    std::vector<std::string> out;
    while (auto notice = node_->notices().pop()) out.push_back(*notice);
    return out;
  }

  PeerDevice owner_{0x44};
};

TEST_F(JoinCallTest, AJoinCallThatRunsOutOfTimeEndsTheJoin) {
  auto started = start_node();
  ASSERT_TRUE(started) << started.error().message;
  node_ = std::move(*started);
  ASSERT_TRUE(node_->join_with_invite(invite_code({})));
  ASSERT_EQ(mail_->count(MailJobKind::PostSignal), 1u);
  clock_.advance(kCallTimeout - seconds(1));
  node_->step();
  EXPECT_TRUE(node_->join_pending());  // past the direct dial's deadline, still waiting
  clock_.advance(seconds(1));
  node_->step();
  EXPECT_FALSE(node_->join_pending());
  EXPECT_TRUE(node_->pending_calls().empty());
  const auto shown = notices();
  EXPECT_NE(std::find(shown.begin(), shown.end(), std::string(kNoDirectConnection)), shown.end());
}

TEST_F(JoinCallTest, AFailedMembershipRequestEndsThePendingJoin) {
  auto started = start_node();
  ASSERT_TRUE(started) << started.error().message;
  node_ = std::move(*started);
  ASSERT_TRUE(node_->join_with_invite(invite_code({SocketAddress::v4({127, 0, 0, 1}, 4000)})));
  EXPECT_EQ(mail_->count(MailJobKind::PostSignal), 0u);
  push(NetEvent::DialFailed{"timed out", 0x51, owner_.public_key()});
  node_->step();
  // The dial's end is followed up through the mailbox, and the join waits for it.
  ASSERT_EQ(mail_->count(MailJobKind::PostSignal), 1u);
  EXPECT_TRUE(node_->join_pending());
  ASSERT_TRUE(mail_->answer(MailJobKind::PostSignal, Error{"The mailbox rejected the request"}));
  clock_.advance(kMaintenanceInterval);  // results are taken by the maintenance pass
  node_->step();
  EXPECT_FALSE(node_->join_pending());
  EXPECT_EQ(notices(), std::vector<std::string>{
                           "Could not reach the owner. Make sure the owner is online and try the "
                           "invite again."});
}

TEST_F(JoinCallTest, AnAnswerMustFitThePendingCallItNames) {
  auto started = start_node();
  ASSERT_TRUE(started) << started.error().message;
  node_ = std::move(*started);
  ASSERT_TRUE(node_->join_with_invite(invite_code({})));
  ASSERT_EQ(node_->pending_calls().size(), 1u);
  const std::uint64_t call = node_->pending_calls().begin()->first;
  const PeerDevice stranger{0x45};

  using Body = IntroductionBody;
  struct Row {
    const char* name;
    std::uint64_t attempt;
    std::uint64_t server;
    const PeerDevice* sender;
    Body body;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"challenge from someone else", call, 0x51, &stranger, Body::MembershipChallenge{}, "Mismatched answer"},
      {"challenge for another server", call, 0x52, &owner_, Body::MembershipChallenge{}, "Mismatched answer"},
      {"challenge for no call", call + 1, 0x51, &owner_, Body::MembershipChallenge{}, "Unexpected membership challenge"},
      {"fragment from someone else", call, 0x51, &stranger, Body::MembershipFragment{}, "Mismatched answer"},
      {"receipt for no call", call + 1, 0x51, &owner_, Body::MembershipReceipt{}, "Unexpected membership receipt"},
      {"proof to a joiner", call, 0x51, &owner_, Body::MembershipProof{}, "Unexpected membership proof"},
      {"result of no request", call, 0x51, &owner_, Body::ActionResult{Body::ActionResult::NotMember{}}, "Unexpected action result"},
      {"an answer to no offer", call, 0x51, &owner_, Body::Answer{"sdp"}, "Unexpected answer"},
      {"an offer under a pending call's identifier", call, 0x51, &owner_,
       Body::Offer{ContactHello{owner_.card(0x51, clock_.now_ms()), std::nullopt}, "sdp"},
       "Duplicate connection"},
      {"an offer from a native device", call + 1, 0x51, &owner_,
       Body::Offer{ContactHello{owner_.card(0x51, clock_.now_ms()), std::nullopt}, "sdp"},
       "Unsupported caller"},
      {"an offer without a hello", call + 1, 0x51, &owner_, Body::Offer{std::nullopt, "sdp"},
       "Unsupported caller"},
  };
  for (const Row& row : rows) {
    Introduction introduction;
    introduction.server = row.server;
    introduction.attempt = row.attempt;
    introduction.sender = row.sender->public_key();
    introduction.recipient = node_->device_public_key();
    introduction.ticket.fill(7);
    introduction.body = row.body;
    const Status handled = node_->handle_introduction(introduction);
    EXPECT_EQ(handled ? "" : handled.error().message, row.expected) << row.name;
  }
  // None of them touched the call.
  EXPECT_EQ(node_->pending_calls().count(call), 1u);
  EXPECT_TRUE(node_->join_pending());
}

}  // namespace
}  // namespace qv::test
