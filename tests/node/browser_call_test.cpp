// A browser member's call on the owner: its signed offer opens a session, the session's answer
// goes back sealed, the data channel's link answers the call, and a session that fails ends
// the call with its sentence.
#include <gtest/gtest.h>

#include <thread>

#include "model/invite.h"
#include "node/introductions.h"
#include "node/native_transport.h"
#include "node_fixture.h"

namespace qv::test {
namespace {

using Body = IntroductionBody;

// A data channel offer without ICE credentials or a fingerprint, enough for the tests that only
// look at what the node passes on. With actpass the offerer leaves the DTLS role to the answerer.
constexpr char kOffer[] =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=setup:actpass\r\na=mid:0\r\n";
// The same description with a role already chosen, which is how an answer looks.
constexpr char kAnswerInstead[] =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=setup:active\r\na=mid:0\r\n";

// An owner node with one open invite, and a browser that holds the invite's token. Tests either
// hand an introduction straight to the node or bring it sealed through the mailbox; session events
// are pushed by hand and take effect at the next step().
class BrowserCallTest : public NodeFixture {
 protected:
  void SetUp() override {
    start_owner();
    ASSERT_TRUE(node_->create_invite(server_, 5, 1));
    // The token is read out of the invite code, the same way an invited device gets it.
    auto invite = parse_invite(node_->last_created_invite()->code, clock_);
    ASSERT_TRUE(invite) << invite.error().message;
    ticket_ = invite->token;
  }

  // A browser's card: no addresses to dial, only its rendezvous key.
  ContactHello browser_hello(const PeerDevice& browser, bool with_ticket = true) {
    ContactCard card = browser.card(server_, clock_.now_ms()).card;
    // The signature covers the addresses, so the changed card has to be signed again with the
    // browser's key.
    card.addresses.clear();
    return ContactHello{ContactCard::sign(kLabelContact, std::move(card), browser.key),
                        with_ticket ? std::optional<Bytes24>(ticket_) : std::nullopt};
  }

  Status offer(std::uint64_t call, const PeerDevice& from, std::optional<ContactHello> hello,
               std::string sdp = kOffer) {
    // Skips sealing and the mailbox: the node gets the introduction as if it had already been
    // opened. `call` travels as the attempt and becomes the identifier of the pending call, the
    // session and later the link.
    Introduction introduction;
    introduction.server = server_;
    introduction.attempt = call;
    introduction.sender = from.public_key();
    introduction.recipient = node_->device_public_key();
    introduction.ticket.fill(7);  // the caller's rendezvous key, as on its card
    introduction.body = Body::Offer{std::move(hello), std::move(sdp)};
    return node_->handle_introduction(introduction);
  }

  Bytes24 ticket_{};
  const PeerDevice browser_{0x61};
};

// Follows one call through its whole life: offer, pending call, answer, link, and the end of the
// session. The order matters, as each stage rests on the state the one before left in the node.
TEST_F(BrowserCallTest, OfferOpensOneSessionWhoseAnswerGoesBackAndWhoseLinkAnswersTheCall) {
  constexpr std::uint64_t kCall = 0xCA11;
  ASSERT_TRUE(offer(kCall, browser_, browser_hello(browser_)));
  ASSERT_EQ(network_->browser_sessions.size(), 1u);
  const auto& session = network_->browser_sessions[0];
  EXPECT_EQ(session.link_id, kCall);
  EXPECT_EQ(session.server, server_);
  EXPECT_EQ(session.offer, kOffer);
  ASSERT_EQ(node_->pending_calls().count(kCall), 1u);
  EXPECT_EQ(node_->pending_calls().at(kCall).purpose, CallPurpose::BrowserSession);

  // The session's answer is sealed to the browser through the mailbox.
  const std::size_t posted = mail_->count(MailJobKind::PostSignal);
  push(NetEvent::BrowserAnswer{"answer sdp", kCall});
  node_->step();
  EXPECT_EQ(mail_->count(MailJobKind::PostSignal), posted + 1);

  // The data channel opened: its link answers the call, and the browser is admitted.
  auto end = PeerLink::new_channel_backed(kCall, browser_.public_key(), server_,
                                          browser_hello(browser_), network_->events);
  // The link reports into the event queue that the node reads. It has to be flushed before the
  // step that is to admit the browser.
  ASSERT_TRUE(end->flush_held_packet());
  node_->step();
  // The identifier moves from the pending calls to the links, so from here on the call is no
  // longer pending and the link carries its number.
  EXPECT_EQ(node_->pending_calls().count(kCall), 0u);
  ASSERT_EQ(node_->links().count(kCall), 1u);
  EXPECT_TRUE(node_->links().at(kCall).confirmed);

  // Linked already: a second offer opens no second session.
  ASSERT_TRUE(offer(kCall + 1, browser_, browser_hello(browser_)));
  EXPECT_EQ(network_->browser_sessions.size(), 1u);
  EXPECT_EQ(node_->pending_calls().count(kCall + 1), 0u);

  // The session ending after its link came up takes the link with it.
  push(NetEvent::BrowserFailed{kCall});
  node_->step();
  EXPECT_EQ(node_->links().count(kCall), 0u);
}

// Takes the longer way round: the offer is sealed, fetched by the node's own polling and opened
// there, and the answer is opened with the browser's secret.
TEST_F(BrowserCallTest, SealedOfferFromTheMailboxIsAnsweredSealedToTheBrowser) {
  // The browser's own signaling keys: its card names the public half as its rendezvous key.
  const X25519KeyPair browser_box = X25519KeyPair::from_secret(Bytes32{0x33});
  ContactCard card = browser_.card(server_, clock_.now_ms()).card;
  card.addresses.clear();
  card.rendezvous_key = browser_box.public_key().bytes;
  const ContactHello hello{ContactCard::sign(kLabelContact, std::move(card), browser_.key), ticket_};

  constexpr std::uint64_t kCall = 0x5EA1;
  Introduction introduction;
  introduction.server = server_;
  introduction.attempt = kCall;
  introduction.sender = browser_.public_key();
  introduction.recipient = node_->device_public_key();
  introduction.time = static_cast<std::uint64_t>(clock_.now_ms());
  // Must be the same key as on the card, for this is where the answer will be sealed to.
  introduction.ticket = browser_box.public_key().bytes;
  introduction.body = Body::Offer{hello, kOffer};
  // Signed by the browser's device key and sealed to the node's signaling key, so two different
  // key pairs of the browser take part: one proves who calls, the other receives the answer.
  auto sealed = seal_introduction(introduction, browser_.key,
                                  node_->signaling_secret().public_key().bytes);
  ASSERT_TRUE(sealed) << sealed.error().message;

  // The node's next poll of its signals brings the offer.
  for (int i = 0; i < 20 && mail_->count(MailJobKind::FetchSignals) == 0; ++i) {
    clock_.advance(std::chrono::milliseconds(250));
    node_->step();
  }
  ASSERT_TRUE(mail_->answer(MailJobKind::FetchSignals,
                            MailResponse{MailResponse::Signals{{{1, *sealed}}}}));
  // The fetched signal may need more than one step to become a session; the loop ends as soon as
  // one is open.
  for (int i = 0; i < 8 && network_->browser_sessions.empty(); ++i) {
    clock_.advance(std::chrono::milliseconds(250));
    node_->step();
  }
  // The notices are gathered so that a failed assertion shows what the node said about the offer.
  std::string notices;
  while (auto notice = node_->notices().pop()) notices += *notice + "\n";
  ASSERT_EQ(network_->browser_sessions.size(), 1u) << notices;
  EXPECT_EQ(network_->browser_sessions[0].link_id, kCall);
  EXPECT_EQ(network_->browser_sessions[0].offer, kOffer);

  // The session's answer goes back as an Answer sealed to the browser's rendezvous key.
  push(NetEvent::BrowserAnswer{"answer sdp", kCall});
  node_->step();
  const MailJob* posted = mail_->find(MailJobKind::PostSignal);
  ASSERT_NE(posted, nullptr);
  const auto* post = std::get_if<MailRequest::PostSignal>(&posted->request.value);
  ASSERT_NE(post, nullptr);
  ReplayRing ring;
  // Opening works only with the key pair the answer was sealed to, so success here shows that the
  // node used the rendezvous key. The ring is new and has seen no earlier introduction.
  auto opened = open_introduction(ring, browser_.public_key(), browser_box, post->signal,
                                  clock_.now_ms());
  ASSERT_TRUE(opened) << opened.error().message;
  // The attempt ties the answer to the offer, and the sender must now be the node.
  EXPECT_EQ(opened->attempt, kCall);
  EXPECT_EQ(opened->sender, node_->device_public_key());
  const auto* answer = std::get_if<Body::Answer>(&opened->body.kind);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->answer, "answer sdp");
}

// The same call identifier serves both cases. The second offer would be refused as a duplicate if
// the first case had left its call behind.
TEST_F(BrowserCallTest, FailedSessionsEndTheirCallWithTheirSentence) {
  struct Case {
    const char* name;
    bool refuse_mail;  // the answer's introduction cannot be sent
    NetEvent event;
  };
  constexpr std::uint64_t kCall = 0xB0;
  Case cases[] = {
      {"answer not sent", true, NetEvent::BrowserAnswer{"answer sdp", kCall}},
      {"browser never connected", false, NetEvent::BrowserFailed{kCall}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    network_->browser_sessions.clear();
    mail_->refusal.reset();
    ASSERT_TRUE(offer(kCall, browser_, browser_hello(browser_)));
    ASSERT_EQ(network_->browser_sessions.size(), 1u);
    // Keeps a hold on the flag from before the step, since the node drops the call while handling
    // the event.
    const auto alive = network_->browser_sessions[0].alive;
    // Set only after the offer was taken, so that posting the answer is what fails.
    if (c.refuse_mail) mail_->refusal = "mailbox down";
    push(std::move(c.event));
    node_->step();
    // A cleared flag is how a session learns that it should end, so a failed call must not leave
    // it set.
    EXPECT_FALSE(alive->load());
    EXPECT_EQ(node_->pending_calls().count(kCall), 0u);
    EXPECT_EQ(node_->links().count(kCall), 0u);
  }
}

TEST_F(BrowserCallTest, CallersThatGetNoSession) {
  constexpr std::uint64_t kCall = 0xD0;
  // This first call stays pending throughout; the first and the last case depend on it.
  ASSERT_TRUE(offer(kCall, browser_, browser_hello(browser_)));
  struct Case {
    const char* name;
    std::uint64_t call;
    std::optional<ContactHello> hello;
    std::string sdp;
    std::string expected;
  };
  const PeerDevice native(0x62);
  const Case cases[] = {
      {"the identifier of a pending call", kCall, browser_hello(browser_), kOffer, "Duplicate connection"},
      {"a card with addresses", kCall + 1,
       ContactHello{native.card(server_, clock_.now_ms()), ticket_}, kOffer, "Unsupported caller"},
      {"no offer", kCall + 2, browser_hello(browser_), "", "Unsupported caller"},
      {"no card", kCall + 3, std::nullopt, kOffer, "Unsupported caller"},
      {"an answer instead of an offer", kCall + 4, browser_hello(browser_), kAnswerInstead,
       "A native endpoint only answers offers"},
      {"a second session for a caller with one pending", kCall + 5, browser_hello(browser_),
       kOffer, std::string(kTooManyCalls)},
  };
  // The caller has a call pending in every case, yet the earlier ones get sentences of their own,
  // so the limit for one caller is looked at after the card and the offer. Each case but the first
  // uses a fresh identifier, which rules out the duplicate as the reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status handled = offer(c.call, browser_, c.hello, c.sdp);
    EXPECT_EQ(handled ? "" : handled.error().message, c.expected);
  }
  EXPECT_EQ(network_->browser_sessions.size(), 1u);

  // A call without an offer reaches no session at the transport either.
  EXPECT_EQ(node_->transport()
                .open_browser_session(kCall + 9, browser_.public_key(), server_, std::nullopt,
                                      std::nullopt)
                .error()
                .message,
            "Browsers initiate media negotiation");
}

// Two limits on new sessions: an identifier in use by a live link cannot be taken over, and the
// number of pending calls is bounded across all callers.
TEST_F(BrowserCallTest, OffersThatWouldTakeALiveLinkOrPassTheLimitOpenNothing) {
  constexpr std::uint64_t kLive = 0xE0;
  ASSERT_TRUE(offer(kLive, browser_, browser_hello(browser_)));
  auto end = PeerLink::new_channel_backed(kLive, browser_.public_key(), server_,
                                          browser_hello(browser_), network_->events);
  ASSERT_TRUE(end->flush_held_packet());
  node_->step();
  ASSERT_EQ(node_->links().count(kLive), 1u);

  // Another caller naming the live link's identifier gets no session, and the link stays.
  const PeerDevice other(0x63);
  // The identifier alone decides here, as this caller has neither a link nor a pending call.
  const Status reused = offer(kLive, other, browser_hello(other));
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().message, "Duplicate connection");
  EXPECT_EQ(network_->browser_sessions.size(), 1u);
  EXPECT_EQ(node_->links().count(kLive), 1u);

  // Callers of their own fill the pending calls up to the limit; the next is refused.
  std::vector<std::unique_ptr<PeerDevice>> callers;
  // Each call comes from a device of its own, because a second call from the same one would be
  // refused before the common limit is reached. The live link does not count, as its call is no
  // longer pending.
  for (std::uint64_t call = 0x100; node_->pending_calls().size() < kMaxPendingCalls; ++call) {
    // Ends the loop if accepted offers stop adding pending calls.
    ASSERT_LT(callers.size(), kMaxPendingCalls);
    callers.push_back(std::make_unique<PeerDevice>(static_cast<std::uint8_t>(0x80 + callers.size())));
    ASSERT_TRUE(offer(call, *callers.back(), browser_hello(*callers.back())));
  }
  const std::size_t sessions = network_->browser_sessions.size();
  // `other` has nothing pending, since its earlier offer was refused, so only the common limit can
  // turn it away.
  const Status over = offer(0x200, other, browser_hello(other));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, kTooManyCalls);
  EXPECT_EQ(network_->browser_sessions.size(), sessions);
  EXPECT_EQ(node_->pending_calls().count(0x200), 0u);
}

// The QUIC endpoint's transport opens real sessions: the answer names a loopback candidate.
TEST(NativeTransportBrowser, OpensASessionThatAnswersTheOffer) {
  SeededRandom random(Bytes32{4});
  const SigningKey key = SigningKey::from_seed(Bytes32{5});
  auto started = native_transport()(key, 0, random);
  ASSERT_TRUE(started) << started.error().message;
  std::unique_ptr<NodeTransport> transport = std::move(*started);
  // Unlike the short offer above, this one names ICE credentials, a certificate fingerprint and an
  // SCTP port, because a real session has to be set up from it.
  const std::string offer =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:Qw3r\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
      "a=fingerprint:sha-256 "
      "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:"
      "E8:F9\r\na=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n";
  auto alive = transport->open_browser_session(0x77, PublicKey{}, 1, std::nullopt, offer);
  ASSERT_TRUE(alive) << alive.error().message;
  std::optional<NetEvent> event;
  // The session does its work outside this thread, so the test looks for the event in real time
  // and gives up after ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!event && std::chrono::steady_clock::now() < deadline) {
    event = transport->events().try_pop();
    if (!event) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(event);
  const auto* answer = std::get_if<NetEvent::BrowserAnswer>(&event->value);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->link_id, 0x77u);
  EXPECT_NE(answer->sdp.find(" 127.0.0.1 "), std::string::npos);
  // To an actpass offer the session answers active: it takes the DTLS client's part and will start
  // the handshake itself.
  EXPECT_NE(answer->sdp.find("a=setup:active"), std::string::npos);
  // Clearing the flag ends the session, which the node then hears of.
  (*alive)->store(false);
  std::optional<NetEvent> ended;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended && std::chrono::steady_clock::now() < until) {
    ended = transport->events().try_pop();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(std::holds_alternative<NetEvent::BrowserFailed>(ended->value));
  EXPECT_FALSE(transport->open_browser_session(0x78, PublicKey{}, 1, std::nullopt, std::nullopt));
  transport->shutdown();
}

}  // namespace
}  // namespace qv::test
