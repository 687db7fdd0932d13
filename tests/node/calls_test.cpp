// Pending calls and the poll of signals: the cap, what a failed send leaves, time-outs, the
// poll's periods and its cursor across restarts; and on a node, how a join's calls start and
// end, late answers to a change, and callers that no ticket admits.
#include "node/calls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/invite.h"
#include "model/now.h"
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

// Calls on its own, without a node: a real store in a temporary folder, a fake transport and mail
// lanes that a script answers. Time moves only when a test advances clock_, so intervals and
// time-outs can be checked to the millisecond.
class CallsTest : public ::testing::Test {
 protected:
  CallsTest() : random_(filled32(5)) {}

  // The order matters: the context dereferences the store and the transport, and Calls is built
  // from the context. Each ASSERT returns at once, so a failed open ends here instead of at a null
  // or empty value.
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
    // googletest runs TearDown even after a fatal failure in SetUp, so transport_ can still be
    // null here.
    if (transport_) transport_->shutdown();
  }

  // Sets the server, the peer and the peer's rendezvous key, and leaves the other fields at their
  // defaults. Calls to place() repeat the same peer and server, so the cap is reached by number
  // alone and not by distinct peers.
  PendingCall call() const {
    PendingCall c;
    c.server = 9;
    c.peer = peer_.public_key();
    c.peer_rendezvous = filled32(8);
    return c;
  }

  // Gives the new call's identifier, or the error that kept it from being placed. The body carries
  // no data, as the tests of this fixture look at jobs and identifiers and not at what was sent.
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
  // Shared with lanes_: Calls puts jobs in through the lanes, and the test finds, counts and
  // answers them here. It has to be declared before lanes_, which is initialised from it.
  std::shared_ptr<ScriptedMailState> mail_ = std::make_shared<ScriptedMailState>();
  ScriptedMailLanes lanes_{mail_};
  // The context and the calls come last among the members, so they are destroyed first, while the
  // store, the transport and the lanes they were built from still exist.
  std::unique_ptr<NodeContext> context_;
  std::unique_ptr<Calls> calls_;
};

// The failed send comes before the filling on purpose. Had it kept a place, the loop below would
// be refused on its last round, one call short of kMaxPendingCalls.
TEST_F(CallsTest, TheTwentyFifthCallIsRefusedAndAFailedSendLeavesNothing) {
  mail_->refusal = "Mailbox busy. Try again shortly";
  EXPECT_EQ(place().error().message, "Mailbox busy. Try again shortly");
  EXPECT_EQ(calls_->pending(), 0u);
  mail_->refusal.reset();

  for (std::size_t i = 0; i < kMaxPendingCalls; ++i) ASSERT_TRUE(place());
  // No post has been answered, so each placed call still shows as one waiting job.
  EXPECT_EQ(mail_->count(MailJobKind::PostSignal), kMaxPendingCalls);
  const auto refused = place();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Too many connections in progress");
  // The refusal also leaves the calls already pending as they were; none is dropped to make room.
  EXPECT_EQ(calls_->pending(), kMaxPendingCalls);
}

TEST_F(CallsTest, ACallRunsOutOfTimeAndThePollFollowsWhetherCallsArePending) {
  // Idle: every two seconds.
  calls_->poll(clock_.now());
  // The first poll has no earlier one to wait for, so it goes out without any advance of the
  // clock.
  ASSERT_EQ(mail_->count(MailJobKind::FetchSignals), 1u);
  ASSERT_TRUE(mail_->answer(MailJobKind::FetchSignals, MailResponse{MailResponse::Signals{}}));
  // The answer has to be handed back through poll_done before another poll can start. Without this
  // step the checks below would see the poll in flight and not the interval.
  calls_->poll_done(*lanes_.take_result());
  clock_.advance(seconds(2) - milliseconds(1));
  // At 1999 ms after the first poll nothing is sent; one millisecond later, at exactly 2000 ms,
  // the next poll goes out.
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
  // The clock has not moved since the last poll, so the idle interval would still forbid this one.
  // The pending call is what lets it through.
  calls_->poll(clock_.now());
  ASSERT_EQ(mail_->count(MailJobKind::FetchSignals), 1u);
  ASSERT_TRUE(mail_->answer(MailJobKind::FetchSignals, MailResponse{MailResponse::Signals{}}));
  calls_->poll_done(*lanes_.take_result());
  clock_.advance(milliseconds(400));
  calls_->poll(clock_.now());
  EXPECT_EQ(mail_->count(MailJobKind::FetchSignals), 1u);

  // The call was placed 400 ms ago, so this brings its age to 400 + kCallTimeout - 401, one
  // millisecond short of the time-out. The next advance makes it exactly kCallTimeout, and that
  // already counts as expired.
  clock_.advance(kCallTimeout - milliseconds(401));
  EXPECT_TRUE(calls_->expired(clock_.now()).empty());
  clock_.advance(milliseconds(1));
  EXPECT_EQ(calls_->expired(clock_.now()), std::vector<std::uint64_t>{id});
}

// Polls twice with one Calls and once with a second one built on the same context. The second
// starts with no memory of its own, so a cursor of 9 there has to come from what keep_cursor()
// left behind.
TEST_F(CallsTest, ThePollKeepsItsCursorAcrossARestart) {
  const auto polled_cursor = [&]() -> std::int64_t {
    const MailJob* job = mail_->find(MailJobKind::FetchSignals);
    // No cursor here is negative, so -1 tells a missing job apart from the first poll's cursor of
    // 0.
    if (!job) return -1;
    return job->request.as<MailRequest::FetchSignals>()->cursor;
  };
  ASSERT_TRUE(calls_->poll(clock_.now()));
  EXPECT_EQ(polled_cursor(), 0);
  MailResponse::Signals signals;
  // Two signals at 5 and 9: the cursor goes to the last one, 9, and not to their count or the
  // first.
  signals.signals = {{5, Bytes{1}}, {9, Bytes{2}}};
  ASSERT_TRUE(mail_->answer(MailJobKind::FetchSignals, MailResponse{signals}));
  EXPECT_EQ(calls_->poll_done(*lanes_.take_result()).size(), 2u);
  ASSERT_TRUE(calls_->keep_cursor());

  // The next poll of this run and the first of the next one go on from the last signal taken.
  clock_.advance(kIdlePollInterval);
  ASSERT_TRUE(calls_->poll(clock_.now()));
  EXPECT_EQ(polled_cursor(), 9);
  // Removes the first object's unanswered poll. Otherwise find() could return that job, also at 9,
  // and the check would pass without the second object's poll.
  mail_->jobs.clear();
  auto restarted = std::make_unique<Calls>(*context_, lanes_);
  ASSERT_TRUE(restarted->poll(clock_.now()));
  EXPECT_EQ(polled_cursor(), 9);
}

// The same calls seen from a whole node that joins server 0x51, or that already belongs to a
// server or owns one. Tests push events or introductions, advance the clock, call step() and then
// look at the mail jobs, the pending calls and the notices.
class JoinCallTest : public NodeFixture {
 protected:
  // The addresses decide how the join begins. With none, the node posts a call through the mailbox
  // at once; with one, it dials first and posts nothing until that dial fails or takes too long.
  // The invite is good for an hour of the test's clock, longer than these joins run.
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

  // Takes the notices out of the ring as it reads them, so a second call returns just what was
  // added since the first.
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
  // One second short of the time-out the join has to be alive still; the next advance reaches
  // kCallTimeout exactly and ends both the call and the join.
  clock_.advance(kCallTimeout - seconds(1));
  node_->step();
  EXPECT_TRUE(node_->join_pending());  // past the direct dial's deadline, still waiting
  clock_.advance(seconds(1));
  node_->step();
  EXPECT_FALSE(node_->join_pending());
  EXPECT_TRUE(node_->pending_calls().empty());
  const auto shown = notices();
  // Searched for, not compared with the whole list, so other notices of the join may stand beside
  // it.
  EXPECT_NE(std::find(shown.begin(), shown.end(), std::string(kNoDirectConnection)), shown.end());
}

TEST_F(JoinCallTest, AFailedMembershipRequestEndsThePendingJoin) {
  auto started = start_node();
  ASSERT_TRUE(started) << started.error().message;
  node_ = std::move(*started);
  ASSERT_TRUE(node_->join_with_invite(invite_code({SocketAddress::v4({127, 0, 0, 1}, 4000)})));
  EXPECT_EQ(mail_->count(MailJobKind::PostSignal), 0u);
  // The event names the invite's server and owner, which ties the failed dial to this join.
  push(NetEvent::DialFailed{"timed out", 0x51, owner_.public_key()});
  node_->step();
  // The dial's end is followed up through the mailbox, and the join waits for it.
  ASSERT_EQ(mail_->count(MailJobKind::PostSignal), 1u);
  EXPECT_TRUE(node_->join_pending());
  ASSERT_TRUE(mail_->answer(MailJobKind::PostSignal, Error{"The mailbox rejected the request"}));
  clock_.advance(kMaintenanceInterval);  // results are taken by the maintenance pass
  node_->step();
  EXPECT_FALSE(node_->join_pending());
  // The ring was not read before, so the whole list being this one notice also shows that the
  // failed dial gave none of its own.
  EXPECT_EQ(notices(), std::vector<std::string>{
                           "Could not reach the owner. Make sure the owner is online and try the "
                           "invite again."});
}

// Runs wrong introductions against one pending join call. A row that uses `call` names the pending
// call and `call + 1` names none, so the table separates a wrong sender or server (0x52 instead of
// the invite's 0x51) from an unknown identifier and from a kind of body that this side of a join
// does not await.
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
    // Points at owner_ or at stranger, both of which outlive the table.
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
    // Handed straight to the handler, with no sealing or mailbox between, so the fields reach it
    // just as the row gives them. An accepted introduction yields an empty string, which no row
    // expects.
    const Status handled = node_->handle_introduction(introduction);
    EXPECT_EQ(handled ? "" : handled.error().message, row.expected) << row.name;
  }
  // None of them touched the call.
  EXPECT_EQ(node_->pending_calls().count(call), 1u);
  EXPECT_TRUE(node_->join_pending());
}

TEST_F(JoinCallTest, AJoinStillWithoutAdmissionAsksTheOwnerAfterTenSeconds) {
  auto started = start_node();
  ASSERT_TRUE(started) << started.error().message;
  node_ = std::move(*started);
  // The dial of the owner gets no answer at all.
  ASSERT_TRUE(node_->join_with_invite(invite_code({SocketAddress::v4({127, 0, 0, 1}, 4000)})));
  node_->step();
  // Stops one maintenance interval early, so the next advance lands on kFirstMembershipRequest
  // exactly and the step after it has a maintenance pass due.
  clock_.advance(kFirstMembershipRequest - kMaintenanceInterval);
  node_->step();
  EXPECT_EQ(mail_->count(MailJobKind::PostSignal), 0u);
  clock_.advance(kMaintenanceInterval);
  node_->step();
  ASSERT_EQ(mail_->count(MailJobKind::PostSignal), 1u);
  ASSERT_EQ(node_->pending_calls().size(), 1u);
  EXPECT_EQ(node_->pending_calls().begin()->second.purpose, CallPurpose::MembershipRequest);
  // The request keeps the join from running out of time as an unanswered dial would.
  clock_.advance(kDialOutcomeDeadline);
  node_->step();
  EXPECT_TRUE(node_->join_pending());
  // Still the one post: the request is not sent again while the first is unanswered.
  EXPECT_EQ(mail_->count(MailJobKind::PostSignal), 1u);
}

TEST_F(JoinCallTest, AnAnswerToAChangeThatCameTooLateStillCounts) {
  start_member_of(owner_);
  ASSERT_TRUE(node_->store_member_card(server_, owner_.card(server_, clock_.now_ms())));
  // Asks to leave the server and returns the identifier of the call that carries the request. It
  // expects that call to be the sole one pending, so an earlier change has to have run out before
  // this is used again.
  const auto send_change = [&]() -> std::uint64_t {
    EXPECT_TRUE(node_->change_server(server_, PolicyAction{PolicyAction::Leave{}}));
    EXPECT_EQ(node_->pending_calls().size(), 1u);
    // EXPECT does not stop the lambda, and ASSERT cannot be used in one that returns a value. The
    // check for empty keeps begin() from being dereferenced on an empty map.
    return node_->pending_calls().empty() ? 0 : node_->pending_calls().begin()->first;
  };
  // Plays the owner's answer to the given call. Returns the empty string when the node accepts it,
  // otherwise the error's text.
  const auto result = [&](std::uint64_t call) {
    Introduction introduction;
    introduction.server = server_;
    introduction.attempt = call;
    introduction.sender = owner_.public_key();
    introduction.recipient = node_->device_public_key();
    introduction.ticket.fill(7);
    introduction.body = IntroductionBody::ActionResult{IntroductionBody::ActionResult::Applied{9}};
    const Status handled = node_->handle_introduction(introduction);
    return handled ? std::string() : handled.error().message;
  };
  const std::string not_confirmed =
      "Could not confirm the change. Check the owner is online and review the server before "
      "trying again.";

  const std::uint64_t first = send_change();
  clock_.advance(kCallTimeout);
  node_->step();
  EXPECT_TRUE(node_->pending_calls().empty());
  EXPECT_EQ(notices(),
            (std::vector<std::string>{"Waiting for the owner to confirm…", not_confirmed}));
  // A wrong identifier is refused and uses nothing up: the right one is still accepted on the next
  // line.
  EXPECT_EQ(result(first + 1), "Unexpected action result");
  EXPECT_EQ(result(first), "");
  EXPECT_EQ(notices(), std::vector<std::string>{"The owner applied the change"});
  EXPECT_EQ(result(first), "Unexpected action result");  // once

  // Past the window the answer is of no call.
  const std::uint64_t second = send_change();
  clock_.advance(kCallTimeout);
  node_->step();
  // Counted from the step that ended the call. With the whole of kLateAnswerWindow gone by, the
  // answer is refused just as one with an unknown identifier is.
  clock_.advance(kLateAnswerWindow);
  node_->step();
  EXPECT_EQ(result(second), "Unexpected action result");
}

TEST_F(JoinCallTest, ACallerNoTicketAdmitsHearsOnlyWhatItMayKnow) {
  start_owner();
  const PeerDevice stranger{0x46};
  // One key pair serves the whole exchange: its public half goes into the card's rendezvous_key
  // and into each signal's ticket field, and its secret half opens what the owner posts back.
  const X25519KeyPair stranger_signaling = X25519KeyPair::from_secret([] {
    Bytes32 secret{};
    secret.fill(0x33);
    return secret;
  }());
  // A browser caller's card: no addresses.
  const auto card = [&] {
    ContactCard plain = stranger.card(server_, clock_.now_ms()).card;
    plain.addresses.clear();
    plain.rendezvous_key = stranger_signaling.public_key().bytes;
    // The card was changed after PeerDevice signed it, so it needs a new signature over the
    // changed fields.
    return ContactCard::sign(kLabelContact, plain, stranger.key);
  };
  ReplayRing ring;

  const auto signal = [&](IntroductionBody body) {
    Introduction introduction;
    introduction.server = server_;
    // Each signal gets an identifier of its own, so it stands as a new attempt and not as more of
    // an earlier one.
    introduction.attempt = random_id(random_);
    introduction.sender = stranger.public_key();
    introduction.recipient = node_->device_public_key();
    introduction.ticket = stranger_signaling.public_key().bytes;
    introduction.time = static_cast<std::uint64_t>(clock_.now_ms());
    introduction.body = std::move(body);
    return node_->handle_introduction(introduction);
  };
  // What the owner posted back to the stranger since the last look, opened as the stranger.
  const auto answers = [&] {
    std::vector<IntroductionBody> out;
    // answer() takes the job out of the list, which is what ends this loop. It comes last because
    // `post` points into the job, and it runs even when opening failed, so a bad answer cannot
    // keep the loop going.
    while (MailJob* job = mail_->find(MailJobKind::PostSignal)) {
      const auto* post = job->request.as<MailRequest::PostSignal>();
      auto opened = open_introduction(ring, stranger.public_key(), stranger_signaling, post->signal,
                                      clock_.now_ms());
      EXPECT_TRUE(opened) << opened.error().message;
      if (opened) out.push_back(opened->body);
      EXPECT_TRUE(mail_->answer(MailJobKind::PostSignal, MailResponse{MailResponse::Ok{}}));
    }
    return out;
  };
  const auto offer = [&](std::optional<Bytes24> ticket) {
    return IntroductionBody::Offer{ContactHello{card(), ticket}, "sdp"};
  };
  const std::uint64_t revision = policy().policy.revision;

  // Not asked yet: no answer.
  EXPECT_TRUE(signal(offer(std::nullopt)));
  EXPECT_TRUE(answers().empty());
  // A ticket that admits nothing is refused.
  Bytes24 wrong{};
  wrong.fill(1);
  EXPECT_TRUE(signal(offer(wrong)));
  EXPECT_EQ(answers(), std::vector<IntroductionBody>{IntroductionBody::Declined{}});
  // A membership request without a ticket is not answered, but remembered: the next offer
  // hears the server's revision, until four minutes have passed.
  const Status asked =
      signal(IntroductionBody::MembershipRequest{ContactHello{card(), std::nullopt}, 0});
  EXPECT_FALSE(asked);
  EXPECT_TRUE(answers().empty());
  EXPECT_TRUE(signal(offer(std::nullopt)));
  EXPECT_EQ(answers(), std::vector<IntroductionBody>{IntroductionBody::Value{revision}});
  clock_.advance(kTicketlessRequestKept);
  // At exactly kTicketlessRequestKept the request is already forgotten, and the same offer meets
  // silence again.
  EXPECT_TRUE(signal(offer(std::nullopt)));
  EXPECT_TRUE(answers().empty());
}

}  // namespace
}  // namespace qv::test
