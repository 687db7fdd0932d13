/*
 * Sorts datagrams into STUN, DTLS, RTP and RTCP by their first bytes, and checks how an ICE-lite
 * agent answers the binding requests among them. The agent tests hand on_stun whole datagrams
 * together with the path they came by and an instant, so addresses and time are the test's own and
 * no socket or clock is involved. Replies are read back with parse_stun, and the agent's state is
 * seen through selected(), nominated() and consent_expired().
 */
#include <gtest/gtest.h>

#include "net/rtc/datagram_kind.h"
#include "net/rtc/ice_lite.h"
#include "net/rtc/stun.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using Instant = IceLiteAgent::Instant;

// The size checks let the table ask for empty and one-byte datagrams. The second byte matters only
// where RTP and RTCP must be told apart.
Bytes with_first(std::uint8_t first, std::size_t size, std::uint8_t second = 0) {
  Bytes out(size, 0);
  if (size > 0) out[0] = first;
  if (size > 1) out[1] = second;
  return out;
}

TEST(DatagramKind, FirstByteDecides) {
  struct Case {
    const char* name;
    Bytes datagram;
    std::optional<DatagramKind> kind;
    std::string_view error;
  };
  // The rows sit on the edges: 20 and 63 are the ends of the DTLS range, while 64 and 192 fall
  // just outside a range. STUN needs its full 20-byte header and RTP three bytes, but a single
  // byte is enough for DTLS. With first byte 128, the second byte decides: 111 is RTP and 200 is
  // RTCP.
  const Case cases[] = {
      {"empty", {}, std::nullopt, kEmptyDatagram},
      {"STUN", with_first(0, 20), DatagramKind::Stun, ""},
      {"STUN type 1", with_first(1, 20), DatagramKind::Stun, ""},
      {"short STUN", with_first(0, 19), std::nullopt, kUnknownDatagram},
      {"DTLS low", with_first(20, 1), DatagramKind::Dtls, ""},
      {"DTLS high", with_first(63, 1), DatagramKind::Dtls, ""},
      {"above DTLS", with_first(64, 30), std::nullopt, kUnknownDatagram},
      {"RTP", with_first(128, 3, 111), DatagramKind::Rtp, ""},
      {"RTCP sender report", with_first(128, 3, 200), DatagramKind::Rtcp, ""},
      {"short RTP", with_first(128, 2), std::nullopt, kUnknownDatagram},
      {"above RTP", with_first(192, 30), std::nullopt, kUnknownDatagram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kind = classify_datagram(c.datagram);
    if (c.kind) {
      ASSERT_TRUE(kind);
      EXPECT_EQ(*kind, *c.kind);
    } else {
      ASSERT_FALSE(kind);
      EXPECT_EQ(kind.error().message, c.error);
    }
  }
}

// The sample request of RFC 5769: a browser-style check signed with short-term credentials.
const Bytes kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6,
    0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74,
    0x65, 0x73, 0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e,
    0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36,
    0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20,
    0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5,
    0x7a, 0x3b, 0xcf};
constexpr std::string_view kSamplePassword = "VOgYmcXo6WrTqBz/QlBxDz";

// The two paths differ in the remote and in the local address, so comparing selected() with one of
// them shows which pair was taken.
const IcePath kPathA{SocketAddress::v4({192, 0, 2, 1}, 32853), SocketAddress::v4({127, 0, 0, 1}, 4000)};
const IcePath kPathB{SocketAddress::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 7),
                     SocketAddress::v4({127, 0, 0, 1}, 4001)};

TEST(Stun, SampleRequestIsAnsweredWithASignedMappedAddress) {
  // A check must name the agent's own fragment, a colon and then the peer's, so this agent expects
  // evtj:h6vY.
  IceLiteAgent agent("evtj", std::string(kSamplePassword), "h6vY");
  auto response = agent.on_stun(kSampleRequest, kPathA, Instant{});
  ASSERT_TRUE(response) << response.error().message;
  auto parsed = parse_stun(*response);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->type, kStunBindingSuccess);
  EXPECT_TRUE(parsed->fingerprint_ok);
  EXPECT_TRUE(stun_integrity_valid(*response, *parsed, kSamplePassword));
  // The second password shows that the integrity check depends on the key and does not accept any
  // well-formed response.
  EXPECT_FALSE(stun_integrity_valid(*response, *parsed, "another password of 22+"));
  // The transaction ID fills the 12 bytes after the type, length and magic cookie, hence offset 8.
  // It must come back unchanged, or the browser could not match the answer to its check.
  EXPECT_EQ(std::equal(parsed->transaction.begin(), parsed->transaction.end(),
                       kSampleRequest.begin() + 8),
            true);
  ASSERT_TRUE(parsed->xor_mapped);
  EXPECT_EQ(*parsed->xor_mapped, kPathA.remote);
  EXPECT_EQ(agent.selected(), kPathA);

  // The same for an IPv6 browser address.
  auto v6 = agent.on_stun(kSampleRequest, kPathB, Instant{});
  ASSERT_TRUE(v6);
  // An IPv6 address is masked with the transaction ID as well as the cookie, so this also covers
  // the part that an IPv4 answer never uses.
  EXPECT_EQ(parse_stun(*v6)->xor_mapped, kPathB.remote);
}

TEST(Stun, RequestsNotMeantForUsAreRefusedAndChangeNothing) {
  const StunTransaction transaction{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string password = "abcdefghijklmnopqrstuvwx";
  Bytes tampered = make_binding_request(transaction, "us:them", password, false);
  tampered[30] ^= 1;  // inside USERNAME: the fingerprint no longer matches
  Bytes truncated = make_binding_request(transaction, "us:them", password, false);
  // The header's length field still announces the four bytes that are gone.
  truncated.resize(truncated.size() - 4);
  struct Case {
    const char* name;
    Bytes datagram;
  };
  const Case cases[] = {
      {"wrong username", make_binding_request(transaction, "us:someone", password, true)},
      {"reversed username", make_binding_request(transaction, "them:us", password, true)},
      {"wrong password", make_binding_request(transaction, "us:them", "zzzzzzzzzzzzzzzzzzzzzzzz", true)},
      {"changed byte", tampered},
      {"cut short", truncated},
      {"a response", make_binding_success(transaction, kPathA.remote, password)},
      {"header only", Bytes{0, 1, 0, 0, 0x21, 0x12, 0xa4, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new agent for each case, so a path selected by one case could not hide in the next.
    IceLiteAgent agent("us", password, "them");
    EXPECT_FALSE(agent.on_stun(c.datagram, kPathA, Instant{}));
    EXPECT_FALSE(agent.selected());
  }
}

TEST(IceLite, NominationFixesThePairAndConsentRunsOut) {
  const std::string password = "abcdefghijklmnopqrstuvwx";
  // One transaction ID serves all three checks; the agent answers each and does not treat the
  // repeats as duplicates.
  const StunTransaction transaction{};
  IceLiteAgent agent("us", password, "them");
  const Instant start{};
  ASSERT_TRUE(agent.on_stun(make_binding_request(transaction, "us:them", password, false), kPathA, start));
  EXPECT_EQ(agent.selected(), kPathA);
  // A check without nomination already selects its path, so traffic can start, but the choice
  // stays open until a nominating check arrives.
  EXPECT_FALSE(agent.nominated());
  ASSERT_TRUE(agent.on_stun(make_binding_request(transaction, "us:them", password, true), kPathB, start + 1s));
  EXPECT_EQ(agent.selected(), kPathB);
  EXPECT_TRUE(agent.nominated());
  // A later check on another pair keeps the nominated one.
  ASSERT_TRUE(agent.on_stun(make_binding_request(transaction, "us:them", password, false), kPathA, start + 2s));
  EXPECT_EQ(agent.selected(), kPathB);

  // The third check came on the other pair and still renewed consent: the time runs from start +
  // 2s, not from the nominating check at start + 1s. The end is inclusive, so exactly
  // kConsentTimeout after the last check consent is gone.
  EXPECT_FALSE(agent.consent_expired(start + 2s + kConsentTimeout - 1ms));
  EXPECT_TRUE(agent.consent_expired(start + 2s + kConsentTimeout));
}

}  // namespace
}  // namespace qv
