// The session task over real UDP sockets on 127.0.0.1, with our own browser on the other end:
// what the session binds and answers, what it shrugs off, and what ends it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "net/rtc/browser_session.h"
#include "net/rtc/rtc_session.h"
#include "net/runtime.h"
#include "rtc_support.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Results are compared in order. Ports become 0, which makes the entries for ports 4000 and 5000
// of one host collapse into one. Loopback is added even to an empty list and is then sorted like
// the rest, so it lands after the two 10.x hosts and before IPv6.
TEST(CandidateAddresses, PortsGoAndLoopbackIsAlwaysThere) {
  const Ipv6Address v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  struct Case {
    const char* name;
    std::vector<SocketAddress> local;
    std::vector<SocketAddress> expected;
  };
  const SocketAddress loopback = SocketAddress::v4({127, 0, 0, 1}, 0);
  const Case cases[] = {
      {"no interfaces", {}, {loopback}},
      {"one address on two ports",
       {SocketAddress::v4({192, 168, 1, 4}, 4000), SocketAddress::v4({192, 168, 1, 4}, 5000)},
       {loopback, SocketAddress::v4({192, 168, 1, 4}, 0)}},
      {"IPv6 after IPv4, then by bytes",
       {SocketAddress::v6(v6, 9), SocketAddress::v4({10, 0, 0, 2}, 9), SocketAddress::v4({10, 0, 0, 1}, 9)},
       {SocketAddress::v4({10, 0, 0, 1}, 0), SocketAddress::v4({10, 0, 0, 2}, 0), loopback,
        SocketAddress::v6(v6, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(candidate_addresses(c.local), c.expected);
  }
}

// Returns nothing once the limit has passed. It does not turn the browser, so it suits events the
// session produces by itself, such as the answer; run_until_event() is for those that need
// traffic.
std::optional<NetEvent> next_event(NetEventReceiver& events, std::chrono::seconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (auto event = events.try_pop()) return event;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// Returns what lies between the first occurrence of the prefix and the next line end:
// "a=ice-ufrag:abcd" gives "abcd". The prefix may stand in the middle of a line, which the
// candidate lookup relies on. A missing prefix gives an empty string; without a line end the
// length is oversized and substr cuts it at the end of the text.
std::string line_value(const std::string& sdp, const std::string& prefix) {
  const std::size_t at = sdp.find(prefix);
  if (at == std::string::npos) return "";
  const std::size_t end = sdp.find("\r\n", at);
  return sdp.substr(at + prefix.size(), end - at - prefix.size());
}

// Our browser on a UDP socket of its own, checking and connecting to the session's candidate.
struct UdpBrowser {
  // Made before the stack, because its fingerprint goes into the offer while the stack can be
  // built only from the answer. Both must use the same certificate.
  std::shared_ptr<DtlsCertificate> certificate = *DtlsCertificate::generate();
  SeededRandom random{Bytes32{4}};
  // Null until take_answer() succeeds; turn() needs it, while send() does not.
  std::unique_ptr<RtcStack> stack;
  int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in session{};
  std::string ufrag, password;
  std::vector<RtcEvent> events;

  // The port is left at 0, so the kernel picks a free one and several browsers can run side by
  // side; port() asks which it was.
  UdpBrowser() {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  ~UdpBrowser() { ::close(socket); }

  std::uint16_t port() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
  }

  // Reads the session's credentials, certificate and loopback candidate from its answer.
  bool take_answer(const std::string& answer) {
    // The stack is built from an offer by its peer, so the answer's values are put into one by
    // hand.
    SdpOffer view;
    view.ice_ufrag = ufrag = line_value(answer, "a=ice-ufrag:");
    view.ice_password = password = line_value(answer, "a=ice-pwd:");
    const std::string fingerprint = line_value(answer, "a=fingerprint:sha-256 ");
    // The fingerprint is hex pairs joined by colons, so byte i starts at character 3 * i. The
    // last, i = 31, needs 95 characters; a shorter text ends the loop early.
    for (std::size_t i = 0; i < 32 && fingerprint.size() >= i * 3 + 2; ++i) {
      Bytes byte;
      if (!from_hex(fingerprint.substr(i * 3, 2), byte)) return false;
      view.fingerprint[i] = byte[0];
    }
    SdpMedia data;
    data.kind = "application";
    data.proto = "UDP/DTLS/SCTP";
    data.formats = {"webrtc-datachannel"};
    data.sctp_port = kDefaultSctpPort;
    view.media.push_back(data);
    // The port follows the host on a candidate line, so the value begins with it, and stoi stops
    // at the blank behind it.
    const std::string candidate = line_value(answer, " 127.0.0.1 ");
    if (candidate.empty()) return false;
    session.sin_family = AF_INET;
    session.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    session.sin_port = htons(static_cast<std::uint16_t>(std::stoi(candidate)));
    // Server here, because the session answers with setup:active and so opens the DTLS handshake
    // itself.
    auto made = RtcStack::create(view, std::string(kBrowserUfrag), std::string(kBrowserPassword),
                                 random, DtlsRole::Server, certificate);
    if (!made) return false;
    stack = std::move(*made);
    // The session's side comes first and ours second, the same order turn() gives to arriving
    // datagrams.
    stack->set_path({SocketAddress::v4({127, 0, 0, 1}, ntohs(session.sin_port)),
                     SocketAddress::v4({127, 0, 0, 1}, port())});
    return true;
  }

  void send(ByteSpan datagram) {
    ::sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&session),
             sizeof session);
  }

  void check() {
    // An ICE check names the receiver's ufrag first and the sender's second, and is keyed with the
    // receiver's password, so both the leading ufrag and the password come from the answer.
    send(make_binding_request({4}, ufrag + ":" + std::string(kBrowserUfrag), password, true));
  }

  // One turn: what arrived within a millisecond goes in, what the stack wants goes out.
  void turn() {
    std::uint8_t buffer[2048];
    pollfd ready{socket, POLLIN, 0};
    const IcePath path{SocketAddress::v4({127, 0, 0, 1}, ntohs(session.sin_port)),
                       SocketAddress::v4({127, 0, 0, 1}, port())};
    // Keeps reading until a millisecond passes with nothing to read, so a burst goes in within one
    // turn, and a quiet turn does not spin.
    while (::poll(&ready, 1, 1) > 0) {
      const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
      // An empty datagram or an error ends the reading for this turn; the timer and the output
      // below still run.
      if (got <= 0) break;
      (void)stack->on_datagram(ByteSpan(buffer, static_cast<std::size_t>(got)), path, Clock::now());
    }
    (void)stack->on_timer(Clock::now());
    // Collected after both the input and the timer, so replies to either leave in the same turn.
    // Events pile up in the list until a test looks at them.
    for (RtcOutput& out : stack->take_outputs()) send(out.datagram);
    for (RtcEvent& event : stack->take_events()) events.push_back(std::move(event));
  }
};

class BrowserSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Runtime::start();
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
    auto [sender, receiver] = make_net_event_queue();
    sender_ = std::move(sender);
    receiver_ = std::move(receiver);
  }

  // Opens a session for our browser and hands it the answer.
  void open() {
    // The browser's certificate already exists at this point, since the fixture's members are
    // built before SetUp().
    auto opened = open_browser_session(runtime_->executor(), sender_, random_, kLink, PublicKey{},
                                       3, std::nullopt, browser_offer(browser_.certificate->fingerprint()), {});
    ASSERT_TRUE(opened) << opened.error().message;
    alive_ = *opened;
    // The answer has to be the first event: anything else in its place fails the test.
    auto event = next_event(receiver_);
    ASSERT_TRUE(event);
    auto* answer = std::get_if<NetEvent::BrowserAnswer>(&event->value);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->link_id, kLink);
    // Must agree with the Server role that UdpBrowser gives its own stack; with two servers or two
    // clients no handshake would start.
    EXPECT_NE(answer->sdp.find("a=setup:active\r\n"), std::string::npos);
    ASSERT_TRUE(browser_.take_answer(answer->sdp));
  }

  // Turns the browser until an event reaches the node.
  std::optional<NetEvent> run_until_event() {
    // No thread drives our browser, so the handshake and the channel move on only while a loop
    // like this one turns it.
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      browser_.turn();
      if (auto event = receiver_.try_pop()) return event;
    }
    return std::nullopt;
  }

  // Checks, connects and opens our channel: the link reaches the node.
  std::unique_ptr<PeerLink> connect() {
    // Has to come before the turns: the session needs a valid check from us to have a path to our
    // port.
    browser_.check();
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && !browser_.stack->channel_ready()) browser_.turn();
    EXPECT_TRUE(browser_.stack->channel_ready());
    DataChannelOpen open;
    open.label = std::string(kDataChannelLabel);
    // The DTLS server side numbers its channels with odd streams, so the first is 1 and a second
    // would be 3.
    EXPECT_TRUE(browser_.stack->open_channel(1, open));
    auto up = run_until_event();
    // Any other event, such as a failure, gives null as well, so callers check the result before
    // using the link.
    if (!up || !std::holds_alternative<NetEvent::LinkUp>(up->value)) return nullptr;
    // The caller owns the link from here on, and destroying it ends the session, so a test keeps
    // it for as long as the session should run.
    return std::move(std::get<NetEvent::LinkUp>(up->value).link);
  }

  static constexpr std::uint64_t kLink = 0xB5;
  std::unique_ptr<Runtime> runtime_;
  NetEventSender sender_;
  NetEventReceiver receiver_;
  SeededRandom random_{Bytes32{9}};
  UdpBrowser browser_;
  SessionAlive alive_;
};

TEST_F(BrowserSessionTest, WithoutAnOfferNothingIsOpened) {
  // The first empty optional is also empty in open(); the second stands where the offer belongs,
  // and its absence causes the refusal.
  auto opened = open_browser_session(runtime_->executor(), sender_, random_, kLink, PublicKey{}, 3,
                                     std::nullopt, std::nullopt, {});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, kBrowsersInitiate);
  // No link was made, so there is no session to fail either.
  EXPECT_FALSE(receiver_.try_pop());
}

TEST_F(BrowserSessionTest, StrayAndHostileDatagramsLeaveTheSessionGoing) {
  open();
  // Sends from a port of its own, so the session sees the same bytes from an unknown source. Its
  // stack stays null, as it only sends and is not turned.
  UdpBrowser stranger;
  stranger.session = browser_.session;
  const Bytes hostile_dtls = {22, 254, 253, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const Bytes hostile_rtp = {0x80, 111, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 0xF8, 1, 2, 3};
  const Bytes hostile_rtcp = {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0xFF, 0xFF};
  // The last one carries the session's real ufrag with a password that does not match, so it looks
  // like a check but must not count as one.
  for (const Bytes& datagram :
       {Bytes{}, Bytes{0xFF, 0, 0, 0}, Bytes(20, 0), hostile_dtls, hostile_rtp, hostile_rtcp,
        make_binding_request({1}, browser_.ufrag + ":brow", "notthepasswordnotthepass", true)}) {
    browser_.send(datagram);
    stranger.send(datagram);
  }
  // None of that selected a pair or ended the session: the browser still connects, and DTLS,
  // RTP or RTCP from the stranger, or garbage from the browser's own address, changes nothing
  // after.
  auto link = connect();
  ASSERT_NE(link, nullptr);
  // The same bytes again, now that a path is selected and the link is up.
  for (const Bytes& datagram : {hostile_dtls, hostile_rtp, hostile_rtcp}) {
    stranger.send(datagram);
    browser_.send(datagram);
  }

  // The link carries a control packet to the browser as chunks on the channel.
  ASSERT_TRUE(link->send_control(ControlPacket::Error{"hello browser"}));
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline && browser_.events.empty()) browser_.turn();
  ASSERT_FALSE(browser_.events.empty());
  // The list has been filling since the first turn, so this also shows that nothing was reported
  // ahead of the message.
  EXPECT_EQ(browser_.events[0].kind, RtcEvent::Kind::Message);
  EXPECT_EQ(browser_.events[0].ppid, kPpidBinary);
  EXPECT_TRUE(alive_->load());
}

TEST_F(BrowserSessionTest, ASecondChannelEndsTheSession) {
  open();
  auto link = connect();
  ASSERT_NE(link, nullptr);
  DataChannelOpen second;
  // The label is the one that was accepted before, so it is the second channel as such that ends
  // the session, not its name.
  second.label = std::string(kDataChannelLabel);
  ASSERT_TRUE(browser_.stack->open_channel(3, second));
  auto event = run_until_event();
  ASSERT_TRUE(event);
  auto* failed = std::get_if<NetEvent::BrowserFailed>(&event->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->link_id, kLink);
  // Read as soon as the event is seen, without a wait: the test counts on the flag being cleared
  // and the link closed by then.
  EXPECT_FALSE(alive_->load());
  EXPECT_FALSE(link->is_open());
}

TEST_F(BrowserSessionTest, ClearingTheAliveFlagEndsTheSession) {
  open();
  auto link = connect();
  ASSERT_NE(link, nullptr);
  // The flag alone wakes nobody, so the order matters: cleared first, then the send that makes the
  // session look at it.
  alive_->store(false);
  // The node's next send wakes the session, which finds the flag cleared.
  (void)link->send_control(ControlPacket::Error{"bye"});
  auto event = run_until_event();
  ASSERT_TRUE(event);
  EXPECT_TRUE(std::holds_alternative<NetEvent::BrowserFailed>(event->value));
}

TEST_F(BrowserSessionTest, DroppingTheLinkEndsTheSession) {
  open();
  auto link = connect();
  ASSERT_NE(link, nullptr);
  // The node drops a link by destroying it, with the alive flag untouched.
  link.reset();
  auto event = run_until_event();
  ASSERT_TRUE(event);
  auto* failed = std::get_if<NetEvent::BrowserFailed>(&event->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->link_id, kLink);
  // Nothing in the test touched the flag, so it was the session that cleared it on its way out.
  EXPECT_FALSE(alive_->load());
}

}  // namespace
}  // namespace qv
