/*
 * Runs two RtcStack objects against each other in one process, with the test itself carrying the
 * datagrams between them. StackPair builds an answerer from an offer and a browser from that
 * answerer's credentials. A hand-made connectivity check starts the exchange, and repeated rounds
 * then move datagrams, run timers and collect events until a condition holds or the answerer
 * fails. The stack tests read the collected events and the answerer's first error. The session
 * test connects a pair the same way but hands events it wrote itself to dispatch_data_channel.
 */
#include <gtest/gtest.h>

#include <thread>

#include "net/net_event.h"
#include "net/rtc/rtc_session.h"
#include "net/rtc/rtc_stack.h"
#include "rtc_support.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The defaults describe the one channel the session accepts, so a test passes only the part it
// wants to be wrong.
DataChannelOpen channel(std::string label = std::string(kDataChannelLabel), std::uint8_t type = 0) {
  DataChannelOpen open;
  open.channel_type = type;
  open.label = std::move(label);
  return open;
}

// Byte i is i * 7 + seed cut to eight bits, so seed 1 gives 1, 8, 15 and so on. Two seeds that
// differ give buffers that differ in every byte, which lets a receiver tell messages apart by
// content alone.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return out;
}

// An answerer and a browser of our own, joined by hand-carried datagrams.
struct StackPair {
  // The offer carries this certificate's fingerprint and the browser stack is given the same
  // certificate, so the two agree unless a test overrides the fingerprint. As members are
  // destroyed in reverse order, this one and the random source outlive both stacks.
  std::shared_ptr<DtlsCertificate> browser_certificate = *DtlsCertificate::generate();
  SeededRandom random{Bytes32{3}};
  std::unique_ptr<RtcStack> answerer;
  std::unique_ptr<RtcStack> browser;
  std::vector<RtcEvent> answerer_events;
  std::vector<RtcEvent> browser_events;
  // Holds success until the answerer first fails, and keeps that first error from then on.
  // Failures of the browser are not recorded.
  Status answerer_status;

  // A given fingerprint replaces the real one in the offer only; the browser still uses its own
  // certificate.
  explicit StackPair(std::optional<ByteArray<32>> offered_fingerprint = std::nullopt) {
    const auto offer =
        parse_sdp_offer(browser_offer(offered_fingerprint.value_or(browser_certificate->fingerprint())));
    // The answerer has to exist first, because the browser's view of the answer is read from its
    // ufrag, password and fingerprint.
    answerer = *RtcStack::create(*offer, "ansr", "answererpasswordanswerer", random);
    browser = *RtcStack::create(answer_as_seen_by_browser(*answerer), std::string(kBrowserUfrag),
                                std::string(kBrowserPassword), random, DtlsRole::Server,
                                browser_certificate);
    // The browser gets its path directly, whereas the answerer has to learn its own from a check
    // that arrives.
    browser->set_path(kFromAnswerer);
  }

  // Plays the browser's connectivity check. The user name puts the receiver's ufrag first, and the
  // request is keyed with the receiver's password, so both must match what the answerer was
  // created with.
  void check(bool nominate) {
    const StunTransaction transaction{9};
    feed_answerer(make_binding_request(transaction, "ansr:brow", "answererpasswordanswerer", nominate),
                  kFromBrowser);
  }

  void feed_answerer(const Bytes& datagram, const IcePath& path) {
    if (Status s = answerer->on_datagram(datagram, path, Clock::now()); !s && answerer_status) {
      answerer_status = s;  // the first failure is the one a session ends with
    }
  }

  // One round: every pending datagram crosses, timers run, events are collected. True when
  // anything moved.
  bool round() {
    // The order lets one round do as much as it can: timers run before outputs are taken, and the
    // browser reads the answerer's datagrams before its own are collected, so its replies cross
    // back at once. What the answerer says to those replies waits for the next round.
    bool moved = false;
    const auto now = Clock::now();
    if (Status s = answerer->on_timer(now); !s && answerer_status) answerer_status = s;
    (void)browser->on_timer(now);
    // The two addresses swap places on the way, since the sender's local address is the receiver's
    // remote one: what the answerer sends from port 40000 to 50000 reaches the browser as
    // kFromAnswerer.
    for (RtcOutput& out : answerer->take_outputs()) {
      moved = true;
      (void)browser->on_datagram(out.datagram, {out.path.local, out.path.remote}, now);
    }
    for (RtcOutput& out : browser->take_outputs()) {
      moved = true;
      // Goes through feed_answerer so that an error raised by this datagram is kept for the test
      // to read.
      feed_answerer(out.datagram, kFromBrowser);
    }
    for (RtcEvent& e : answerer->take_events()) answerer_events.push_back(std::move(e)), moved = true;
    for (RtcEvent& e : browser->take_events()) browser_events.push_back(std::move(e)), moved = true;
    return moved;
  }

  // Runs rounds until `done` holds or the answerer failed, for at most 10 s.
  template <class Done>
  bool run_until(Done done) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      // The condition is asked before the status, so a goal already reached counts even if the
      // answerer has failed since.
      if (done()) return true;
      if (!answerer_status) return false;
      // Sleeps only when nothing moved, which gives timers a chance to fall due without slowing a
      // busy exchange.
      if (!round()) std::this_thread::sleep_for(1ms);
    }
    return done();
  }

  // Both ends must be ready, because the tests go on to send from either side.
  bool connect() {
    check(true);
    return run_until([&] { return answerer->channel_ready() && browser->channel_ready(); });
  }
};

TEST(RtcStack, DataChannelCarriesWholeMessagesBothWays) {
  StackPair pair;
  ASSERT_TRUE(pair.connect()) << pair.answerer_status.error().message;

  ASSERT_TRUE(pair.browser->open_channel(1, channel()));
  ASSERT_TRUE(pair.run_until([&] { return !pair.answerer_events.empty(); }));
  ASSERT_EQ(pair.answerer_events[0].kind, RtcEvent::Kind::ChannelOpened);
  EXPECT_EQ(pair.answerer_events[0].stream, 1);
  EXPECT_EQ(pair.answerer_events[0].open.label, kDataChannelLabel);
  // Accepted here by hand, as no session sits above the stack in this test.
  ASSERT_TRUE(pair.answerer->accept_channel(1));
  // Cleared so that index 0 is the next event to arrive.
  pair.answerer_events.clear();

  const Bytes up = pattern(kMaxChunkFrameBytes, 1);
  ASSERT_EQ(*pair.browser->send_binary(1, up), SctpSend::Sent);
  ASSERT_TRUE(pair.run_until([&] { return !pair.answerer_events.empty(); }));
  EXPECT_EQ(pair.answerer_events[0].kind, RtcEvent::Kind::Message);
  EXPECT_EQ(pair.answerer_events[0].ppid, kPpidBinary);
  EXPECT_EQ(pair.answerer_events[0].data, up);

  // More than the send buffer holds: a refused message is offered again later, and every
  // message arrives once, whole and in order.
  constexpr int kMessages = 200;
  // Lives outside the condition so that progress survives from one call to the next.
  int sent = 0;
  // The condition also does the sending: each call offers messages until one is refused, and the
  // round that follows drains the buffer.
  ASSERT_TRUE(pair.run_until([&] {
    while (sent < kMessages) {
      auto result = pair.answerer->send_binary(1, pattern(kMaxChunkFrameBytes, static_cast<std::uint8_t>(sent)));
      // Leaves the counter alone on refusal, so the same message, built from the same seed, is
      // offered on the next call.
      if (!result || *result == SctpSend::Full) break;
      ++sent;
    }
    return pair.browser_events.size() == kMessages;
  }));
  // The index is also the seed, so a lost, repeated or reordered message shows up at the first
  // position it disturbs.
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_EQ(pair.browser_events[i].data, pattern(kMaxChunkFrameBytes, static_cast<std::uint8_t>(i))) << i;
  }
}

TEST(RtcStack, MessageLongerThanTheAnswerAllowsEndsTheSession) {
  StackPair pair;
  ASSERT_TRUE(pair.connect()) << pair.answerer_status.error().message;
  ASSERT_TRUE(pair.browser->open_channel(1, channel()));
  ASSERT_TRUE(pair.run_until([&] { return !pair.answerer_events.empty(); }));
  ASSERT_TRUE(pair.answerer->accept_channel(1));
  pair.answerer_events.clear();

  // The largest message the answer advertises still arrives whole.
  const Bytes largest = pattern(kMaxSctpMessageBytes, 2);
  ASSERT_EQ(*pair.browser->send_binary(1, largest), SctpSend::Sent);
  ASSERT_TRUE(pair.run_until([&] { return !pair.answerer_events.empty(); }))
      << pair.answerer_status.error().message;
  ASSERT_EQ(pair.answerer_events[0].kind, RtcEvent::Kind::Message);
  EXPECT_EQ(pair.answerer_events[0].data, largest);
  pair.answerer_events.clear();

  // One byte more is refused with the session's end, and nothing of it is handed on.
  ASSERT_EQ(*pair.browser->send_binary(1, pattern(kMaxSctpMessageBytes + 1, 3)), SctpSend::Sent);
  // The browser's send took the oversized message, so the limit is enforced where it is received.
  EXPECT_FALSE(pair.run_until([&] { return !pair.answerer_events.empty(); }));
  // Tells the two ways run_until can return false apart: the answerer must have failed, not merely
  // let the 10 seconds pass.
  ASSERT_FALSE(pair.answerer_status);
  EXPECT_EQ(pair.answerer_status.error().message, kSctpMessageTooLarge);
  EXPECT_TRUE(pair.answerer_events.empty());
}

TEST(RtcStack, BrowserCertificateMustMatchItsOffer) {
  ByteArray<32> other{};
  other.fill(0x42);
  // The check below is still signed correctly, so the fingerprint is the only thing wrong with
  // this browser.
  StackPair pair(other);
  pair.check(true);
  EXPECT_FALSE(pair.run_until([&] { return pair.answerer->channel_ready(); }));
  ASSERT_FALSE(pair.answerer_status);
  EXPECT_EQ(pair.answerer_status.error().message, kCertificateMismatch);
}

TEST(RtcStack, DatagramsNotForTheSessionAreDropped) {
  StackPair pair;
  const Bytes hostile_dtls = {22, 254, 253, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5};
  // Differs from the browser's address in the port alone, 60000 against 50000.
  const IcePath stranger{SocketAddress::v4({127, 0, 0, 1}, 60000), kAnswererAddress};
  // Before any check DTLS goes nowhere; a badly signed check selects nothing.
  pair.feed_answerer(hostile_dtls, kFromBrowser);
  pair.feed_answerer(make_binding_request({}, "ansr:brow", "wrongpasswordwrongpasswo", true), kFromBrowser);
  pair.feed_answerer({}, kFromBrowser);
  pair.feed_answerer({0xFF, 1, 2}, kFromBrowser);
  // Nothing may be sent in reply either, not even an error to the badly signed check.
  EXPECT_TRUE(pair.answerer->take_outputs().empty());
  EXPECT_TRUE(pair.answerer_status);

  // Once connected, garbage from a stranger and from the browser's own address changes nothing.
  ASSERT_TRUE(pair.connect());
  pair.feed_answerer(hostile_dtls, stranger);
  EXPECT_TRUE(pair.answerer->take_outputs().empty());
  pair.feed_answerer(hostile_dtls, kFromBrowser);
  EXPECT_TRUE(pair.answerer_status) << pair.answerer_status.error().message;
  // Opening a channel shows that the session still works after the garbage, which an unchanged
  // status alone would not.
  ASSERT_TRUE(pair.browser->open_channel(1, channel()));
  EXPECT_TRUE(pair.run_until([&] { return !pair.answerer_events.empty(); }));
}

// The session's rules for channels and messages, on a connected pair.
TEST(RtcSession, OnlyOneReliableOrderedChannelWithOurLabel) {
  struct Case {
    const char* name;
    std::vector<RtcEvent> events;  // the last one decides
    // When set, the last event must fail with this message and `flow` is not looked at.
    std::optional<std::string_view> error;
    SessionFlow flow = SessionFlow::Continue;
  };
  auto opened = [](std::uint16_t stream, DataChannelOpen open) {
    return RtcEvent{RtcEvent::Kind::ChannelOpened, stream, std::move(open), 0, {}};
  };
  auto message = [](std::uint16_t stream, std::uint32_t ppid) {
    return RtcEvent{RtcEvent::Kind::Message, stream, {}, ppid, {1, 2, 3}};
  };
  const Case cases[] = {
      {"our channel", {opened(1, channel())}, std::nullopt},
      {"another label", {opened(1, channel("quorveline-v2"))}, kUnexpectedDataChannel},
      {"label with a trailing byte", {opened(1, channel("quorveline-v3 "))}, kUnexpectedDataChannel},
      {"unordered", {opened(1, channel(std::string(kDataChannelLabel), 0x80))}, kUnexpectedDataChannel},
      {"partly reliable", {opened(1, channel(std::string(kDataChannelLabel), 0x01))}, kUnexpectedDataChannel},
      {"a second channel", {opened(1, channel()), opened(3, channel())}, kUnexpectedDataChannel},
      {"text message", {opened(1, channel()), message(1, kPpidString)}, kUnknownDataChannel},
      {"message on another stream", {opened(1, channel()), message(3, kPpidBinary)}, kUnknownDataChannel},
      {"message before any channel", {message(1, kPpidBinary)}, kUnknownDataChannel},
      {"channel closed", {opened(1, channel()), {RtcEvent::Kind::ChannelClosed, 1, {}, 0, {}}}, std::nullopt, SessionFlow::Stop},
      {"consent lost", {{RtcEvent::Kind::IceDisconnected, 0, {}, 0, {}}}, std::nullopt, SessionFlow::Stop},
  };
  // Each case gets a new pair, queue, link and state, so no channel opened in one can affect
  // another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackPair pair;
    ASSERT_TRUE(pair.connect());
    auto [events, receiver] = make_net_event_queue();
    auto link = PeerLink::new_channel_backed(7, PublicKey{}, 1, std::nullopt, events);
    // Shared by the events of one case; this is how a second channel can be refused because of the
    // first.
    BrowserSessionState state;
    // Starts as a success so that the check at the top of the loop passes for the first event.
    // From then on it demands that each event before the last was accepted.
    Result<SessionFlow> flow = SessionFlow::Continue;
    for (const RtcEvent& event : c.events) {
      ASSERT_TRUE(flow);
      flow = dispatch_data_channel(state, *link, *pair.answerer, event, Clock::now());
    }
    if (c.error) {
      ASSERT_FALSE(flow);
      EXPECT_EQ(flow.error().message, *c.error);
    } else {
      ASSERT_TRUE(flow) << flow.error().message;
      EXPECT_EQ(*flow, c.flow);
    }
    // The link reaches the node exactly when our channel opened.
    auto first = receiver.try_pop();
    // Only the first queued event is examined, and an empty queue counts as no link.
    const bool link_up = first && std::holds_alternative<NetEvent::LinkUp>(first->value);
    // Judged by the first event alone: in "a second channel" the link is up although the case ends
    // in an error, while "unordered" must leave it down.
    EXPECT_EQ(link_up, c.events[0].kind == RtcEvent::Kind::ChannelOpened &&
                           c.events[0].open.label == kDataChannelLabel &&
                           c.events[0].open.reliable_ordered());
  }
}

}  // namespace
}  // namespace qv
