/*
 * Sends mail requests through a real HTTPS agent to a test mailbox and compares the text of each
 * outcome, where an empty text means success. The fixture first registers one box, so the service
 * can answer for itself; a scripted reply takes the place of that answer for one request. This
 * lets the tests feed the client replies that break a single rule at a time. Address parsing is
 * tested apart, without a server.
 */
#include "mail/mail_exchange.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoding/codec.h"
#include "mail/https_mail_agent.h"
#include "model/channel_credential.h"
#include "support/manual_clock.h"
#include "support/test_mailbox.h"
#include "support/test_tls.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;

// Gives easily told apart 32-byte values for boxes and tokens. Box filled(9) must stay
// unregistered, because one row expects a post to it to be refused.
Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

// A port on 127.0.0.1 that nothing listens on: bound once by us, then let go.
int closed_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the system to pick a free one; getsockname
  // then reads back which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // getsockname reads this as the size of the buffer and writes back the size of the address.
  socklen_t size = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(socket);
  // The port is stored in network byte order and must be converted before it goes into a URL.
  return ntohs(address.sin_port);
}

Bytes reply_bytes(MailResponse reply) { return to_bytes(reply); }

// The default size of 100 lies inside the accepted range of 44 to 20,480 bytes, so a row about
// positions or channels can't fail on size instead.
MailResponse::PageEnvelope envelope_at(std::uint16_t box, std::int64_t position,
                                       std::size_t size = 100) {
  return MailResponse::PageEnvelope{box, position, Bytes(size, 0xE7)};
}

// The defaults pass the checks, so a row changes only what it tests. Each number in refused is an
// index into the channels of the request. The period passes at 365 and fails at 0 and 366. The
// stamp passes at 1 and fails at 0 and at 2^63, which is negative when read as a signed 64-bit
// number.
Bytes page(std::vector<MailResponse::PageEnvelope> envelopes,
           std::vector<std::uint16_t> refused = {}, std::uint16_t period = 7,
           std::uint64_t stamp = 3) {
  return reply_bytes(MailResponse::Page{std::move(envelopes), std::move(refused), period, stamp});
}

Bytes signals(std::vector<std::pair<std::int64_t, std::size_t>> positions_and_sizes) {
  MailResponse::Signals list;
  for (const auto& [position, size] : positions_and_sizes) {
    list.signals.push_back(MailResponse::Signal{position, Bytes(size, 0x5A)});
  }
  return reply_bytes(std::move(list));
}

class MailExchangeTest : public testing::Test {
 protected:
  // Runs after the members below are initialized, so the agent and the mailbox are ready for a
  // real exchange.
  MailExchangeTest() {
    // A box the service knows, so that posts to it and fetches of it are answered for real.
    MailRequest::Manage manage;
    // Registration hands over a verifier derived from known_box, while later posts and fetches
    // carry known_box itself.
    manage.boxes.push_back({filled(0x10), derive_mailbox_verifier(known_box)});
    manage.token = filled(0x20);
    manage.counter = 3;
    // A fatal assertion can't be used in a constructor, so a failure here is recorded and the test
    // body still runs.
    EXPECT_EQ(mail_outcome_text(exchange(manage)), "");
  }

  MailOutcome exchange(const MailRequest& request, const std::string& base = {}) {
    return perform_mail_request(*agent, base.empty() ? mailbox.base_url() : base, request);
  }

  // The order of these members matters, as they are built from top to bottom: the mailboxes take
  // the clock and a TLS identity, and the agent takes the certificate of tls.
  const Bytes32 known_box = filled(0x01);
  ManualClock clock{1'700'000'000'000};
  test::TestTls tls = test::TestTls::make();
  // The agent has only the authority of tls as its trust anchor, so a server that presents a
  // certificate from this one must fail the handshake.
  test::TestTls other_tls = test::TestTls::make();
  test::TestMailbox mailbox{clock, tls};
  test::TestMailbox untrusted_mailbox{clock, other_tls};
  // As production makes it: the default time-out, with the test authority as trust anchor.
  std::unique_ptr<MailAgent> agent =
      std::move(make_https_mail_agent(MailClientOptions{.trust_anchor_pem = tls.ca_pem()}).value());
};

TEST(MailRequestUrl, IsTheParsedBaseAddressFollowedByTheMailPath) {
  EXPECT_EQ(mail_request_url("https://127.1:8443/mail").value(),
            "https://127.0.0.1:8443/mail/v1/mail");
  EXPECT_EQ(mail_request_url("https://mail.example.org").value(),
            "https://mail.example.org/v1/mail");
  EXPECT_EQ(mail_request_url("https://mail.example.org/a/../box").value(),
            "https://mail.example.org/box/v1/mail");
  // Plain HTTP passes because [::1] is a loopback address. The scheme is put in lower case, the
  // zeros are shortened and port 80 is dropped as the default for http.
  EXPECT_EQ(mail_request_url("HTTP://[0:0::1]:80").value(), "http://[::1]/v1/mail");
  EXPECT_EQ(mail_request_url("https://mail.example.org/").error().message,
            "Use the base URL without a trailing slash");
  // The name localhost doesn't count as loopback here; only the host as written is judged, unlike
  // the literal address above.
  EXPECT_EQ(mail_request_url("http://localhost:8080").error().message,
            "Use HTTPS. Plain HTTP is only allowed on loopback");
}

TEST_F(MailExchangeTest, EveryReplyIsCheckedAgainstItsRequest) {
  // A body of one zero byte is Ok, which suits a post. The scripted body of 1,048,576 zero bytes
  // is therefore read as Ok with bytes left over, and that error shows it got past the size limit.
  const MailRequest post = MailRequest::PostCopy{known_box, Bytes(100, 1)};
  // The rows about pages rely on this list. Channel 0 has its cursor at 5, so 6 is the first
  // position it may return; channels 1 and 2 start at 0, and index 3 is past the end.
  const MailRequest fetch =
      MailRequest::FetchPage{{{known_box, 5}, {filled(2), 0}, {filled(3), 0}}};
  const MailRequest fetch_nothing = MailRequest::FetchPage{};
  const MailRequest poll = MailRequest::FetchSignals{filled(4), 3};
  const MailRequest signal = MailRequest::PostSignal{filled(4), Bytes(200, 1)};

  std::vector<MailResponse::PageEnvelope> too_many;
  // Positions 6 to 54 rise from the cursor and 44 bytes is an accepted size, so only the count can
  // be at fault.
  for (int i = 0; i < 49; ++i) too_many.push_back(envelope_at(0, 6 + i, 44));
  std::vector<std::pair<std::int64_t, std::size_t>> sixteen;
  // Positions 4 to 19 follow the cursor 3 of the poll, and the sizes alternate between the largest
  // and the smallest accepted.
  for (int i = 0; i < 16; ++i) sixteen.push_back({4 + i, i % 2 ? 128 : 20'480});
  std::vector<std::pair<std::int64_t, std::size_t>> seventeen = sixteen;
  // Position 20 and 128 bytes would be fine in a shorter list, so the seventeenth entry is refused
  // for the count alone.
  seventeen.push_back({20, 128});

  struct Case {
    const char* what;
    MailRequest request;
    std::optional<ScriptedReply> reply;  // none: the service answers for itself
    std::string base;                    // empty: the test mailbox
    std::string error;                   // empty: a reply passes
  };
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port()) + "/mail";
  // Positions must rise within a channel, not across the page. The page at its limits holds 6 and
  // 9 for channel 0 and then 1 for channel 2, which passes because channel 2 has its cursor at 0.
  const Case cases[] = {
      // The transport.
      {"nothing listens", post, {}, closed, "Mailbox unreachable"},
      {"a certificate of another authority", post, {}, untrusted_mailbox.base_url(),
       "Mailbox unreachable"},
      {"status 500", post, ScriptedReply{.status = 500}, "", "Unexpected mailbox response"},
      {"a redirect is not followed", post, ScriptedReply{.status = 302}, "",
       "Unexpected mailbox response"},
      {"a body over 1 MiB", post, ScriptedReply{.oversized = true}, "",
       "Oversized mailbox response"},
      {"a body of 1 MiB is read whole", post, ScriptedReply{.body = Bytes(1'048'576, 0)}, "",
       "Extra data in mailbox response"},
      {"an empty body", post, ScriptedReply{.body = Bytes{}}, "", "Invalid mailbox response"},
      {"an unknown reply kind", post, ScriptedReply{.body = Bytes{0x06}}, "",
       "Invalid mailbox response"},
      {"a byte after the reply", post, ScriptedReply{.trailing_byte = true}, "",
       "Extra data in mailbox response"},
      // Which reply answers which request.
      {"a post stored", post, {}, "", ""},
      {"a signal left", signal, {}, "", ""},
      {"a post to a box nobody registered", MailRequest::PostCopy{filled(9), Bytes(100, 1)}, {},
       "", std::string(kMailAccessChangedText)},
      {"an envelope too short to post", MailRequest::PostCopy{known_box, Bytes(43, 1)}, {}, "",
       "The mailbox rejected the request"},
      {"Ok to a fetch", fetch, ScriptedReply{.body = Bytes{0x00}}, "",
       "Unexpected mailbox response"},
      {"a page for a post", post, ScriptedReply{.body = page({})}, "", "Unexpected mailbox page"},
      {"signals for a fetch", fetch, ScriptedReply{.body = signals({})}, "",
       "Unexpected connection reply"},
      {"Full to a fetch", fetch, ScriptedReply{.body = Bytes{0x03}}, "", "The mailbox is full"},
      // Pages.
      {"a page at its limits", fetch,
       ScriptedReply{.body = page({envelope_at(0, 6, 44), envelope_at(0, 9, 20'480),
                                   envelope_at(2, 1)},
                                  {1}, 365, 1)},
       "", ""},
      {"registered revision 0", fetch, ScriptedReply{.body = page({}, {}, 7, 0)}, "",
       "Invalid mailbox page"},
      {"a registered revision that is negative", fetch,
       ScriptedReply{.body = page({}, {}, 7, std::uint64_t{1} << 63)}, "", "Invalid mailbox page"},
      {"retention 0 days", fetch, ScriptedReply{.body = page({}, {}, 0)}, "",
       "Invalid mailbox page"},
      {"retention 366 days", fetch, ScriptedReply{.body = page({}, {}, 366)}, "",
       "Invalid mailbox page"},
      {"every channel refused", fetch, ScriptedReply{.body = page({}, {0, 1, 2})}, "",
       "Invalid mailbox page"},
      {"49 envelopes", fetch, ScriptedReply{.body = page(too_many)}, "", "Invalid mailbox page"},
      {"a page for no channels", fetch_nothing, ScriptedReply{.body = page({})}, "",
       "Invalid mailbox page"},
      {"a refused index past the list", fetch, ScriptedReply{.body = page({}, {3})}, "",
       "Invalid mailbox channel"},
      {"a channel refused twice", fetch, ScriptedReply{.body = page({}, {1, 1})}, "",
       "Invalid mailbox channel"},
      {"an envelope of a channel past the list", fetch,
       ScriptedReply{.body = page({envelope_at(3, 1)})}, "", "Unknown mailbox channel"},
      {"an envelope of a refused channel", fetch,
       ScriptedReply{.body = page({envelope_at(1, 1)}, {1})}, "", "Unknown mailbox channel"},
      {"an envelope at the cursor", fetch, ScriptedReply{.body = page({envelope_at(0, 5)})}, "",
       "Invalid mailbox envelope"},
      {"two envelopes at one position", fetch,
       ScriptedReply{.body = page({envelope_at(0, 6), envelope_at(0, 6)})}, "",
       "Invalid mailbox envelope"},
      {"positions going back", fetch,
       ScriptedReply{.body = page({envelope_at(0, 7), envelope_at(0, 6)})}, "",
       "Invalid mailbox envelope"},
      {"an envelope of 43 bytes", fetch, ScriptedReply{.body = page({envelope_at(0, 6, 43)})}, "",
       "Invalid mailbox envelope"},
      {"an envelope of 20,481 bytes", fetch,
       ScriptedReply{.body = page({envelope_at(0, 6, 20'481)})}, "", "Invalid mailbox envelope"},
      // Signal lists.
      {"16 signals at their size limits", poll, ScriptedReply{.body = signals(sixteen)}, "", ""},
      {"17 signals", poll, ScriptedReply{.body = signals(seventeen)}, "", "Invalid signal page"},
      {"a signal of 127 bytes", poll, ScriptedReply{.body = signals({{4, 127}})}, "",
       "Invalid connection message"},
      {"a signal of 20,481 bytes", poll, ScriptedReply{.body = signals({{4, 20'481}})}, "",
       "Invalid connection message"},
      {"a signal at the cursor", poll, ScriptedReply{.body = signals({{3, 128}})}, "",
       "Invalid connection message"},
      {"two signals at one position", poll, ScriptedReply{.body = signals({{4, 128}, {4, 128}})},
       "", "Invalid connection message"},
      // The service refuses.
      {"Rejected", poll, ScriptedReply{.body = Bytes{0x04}}, "",
       "The mailbox rejected the request"},
  };
  for (const Case& c : cases) {
    // Scripted before the exchange, since it answers the next request to reach the mailbox. A
    // reply left unused would answer a later row and put the table out of step.
    if (c.reply) mailbox.script(*c.reply);
    const MailOutcome outcome = exchange(c.request, c.base);
    EXPECT_EQ(mail_outcome_text(outcome), c.error) << c.what;
    // The text alone could also come from an ordinary error, so the row checks that the outcome
    // holds the separate type as well.
    if (c.error == kMailAccessChangedText) {
      EXPECT_TRUE(std::holds_alternative<MailAccessChanged>(outcome)) << c.what;
    }
  }
}

TEST_F(MailExchangeTest, FullAnswersAPostAsSuccess) {
  // With room for one envelope, the first post is stored and the second finds the box full. Full
  // then arrives as a response, though the same reply to a fetch is an error; std::get throws if
  // the outcome holds anything else.
  mailbox.set_box_quota(1);
  const MailRequest post = MailRequest::PostCopy{known_box, Bytes(100, 1)};
  EXPECT_EQ(std::get<MailResponse>(exchange(post)), MailResponse(MailResponse::Ok{}));
  EXPECT_EQ(std::get<MailResponse>(exchange(post)), MailResponse(MailResponse::Full{}));
}

// The one slow case: what production uses, 5 seconds, ends an exchange with a service that
// would answer after 6.
TEST_F(MailExchangeTest, AStalledServiceIsUnreachableAfterFiveSeconds) {
  mailbox.script(ScriptedReply{.delay = 6s});
  const auto started = std::chrono::steady_clock::now();
  const MailOutcome outcome = exchange(MailRequest::FetchSignals{filled(4), 0});
  EXPECT_EQ(mail_outcome_text(outcome), "Mailbox unreachable");
  // A refused connection gives the same text at once, so the elapsed time is what proves a
  // time-out, with half a second of slack below the 5. No upper bound is needed: waiting the full
  // 6 seconds would have brought a reply.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4500ms);
}

}  // namespace
}  // namespace qv
