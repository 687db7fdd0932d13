#include "net/native/quic_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/ed25519.h"
#include "net/native/quic_listener.h"
#include "quic_loopback.h"

namespace qv {
namespace {

using test::Device;
using test::Loopback;
using test::Seen;

SigningKey key_from(std::uint8_t fill) {
  Bytes32 seed;
  seed.fill(fill);
  return SigningKey::from_seed(seed);
}

// Bytes that differ from frame to frame and from position to position, so a misplaced or
// repeated piece cannot pass for the right one.
Bytes pattern(std::size_t size, std::uint32_t salt) {
  Bytes bytes(size);
  std::uint32_t x = salt * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// A control frame as the framing writes it: a 4-byte big-endian length, then the payload.
Bytes frame(const Bytes& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  Bytes out{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

class QuicConnectionTest : public ::testing::Test {
 protected:
  QuicConnectionTest() : alice_key_(key_from(1)), bob_key_(key_from(2)) {}

  // Alice dials Bob and both sides report the connection as up.
  std::pair<QuicConnection*, QuicConnection*> connect(Device& alice, Device& bob, Loopback& loop) {
    QuicConnection* dialed = alice.dial(bob);
    const bool up = loop.run_until([&] {
      return alice.seen(dialed).connected && bob.accepted().size() == 1 &&
             bob.seen(bob.accepted()[0]).connected;
    });
    EXPECT_TRUE(up);
    if (!up) return {dialed, nullptr};
    return {dialed, bob.accepted()[0]};
  }

  SigningKey alice_key_;
  SigningKey bob_key_;
};

TEST_F(QuicConnectionTest, HandshakeProvesBothKeys) {
  Device alice(alice_key_);
  Device bob(bob_key_);
  Loopback loop({&alice, &bob});
  const auto link = connect(alice, bob, loop);
  QuicConnection* const dialed = link.first;
  QuicConnection* const accepted = link.second;
  ASSERT_NE(accepted, nullptr);

  ASSERT_TRUE(dialed->peer_key().has_value());
  EXPECT_EQ(*dialed->peer_key(), bob_key_.public_key());
  ASSERT_TRUE(accepted->peer_key().has_value());
  EXPECT_EQ(*accepted->peer_key(), alice_key_.public_key());
  EXPECT_FALSE(dialed->is_server());
  EXPECT_TRUE(accepted->is_server());
  EXPECT_EQ(bob.listener().incoming_count(), 1u);
}

// Every way a caller can fail the handshake: neither side may report the connection as up,
// both must end, and the side that refused says why.
TEST_F(QuicConnectionTest, HandshakeRefusals) {
  struct Case {
    const char* name;
    std::string alpn;         // what the caller offers
    bool dials_someone_else;  // the caller expects Carol's key at Bob's address
    bool caller_refuses;      // otherwise Bob refuses the caller
    std::string reason;       // the refusing side's own close reason
  };
  const std::string no_protocol = "The other device does not speak quorveline/5";
  const Case cases[] = {
      {"wrong key", std::string(kQuorvelineAlpn), true, true,
       "The other device's key is not the one dialed"},
      {"no protocol", "", false, false, no_protocol},
      {"another protocol", "quorveline/4", false, false, no_protocol},
      {"a longer protocol", "quorveline/55", false, false, no_protocol},
  };
  const SigningKey carol_key = key_from(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuicOptions options;
    options.alpn = c.alpn;
    Device alice(alice_key_, options);
    Device bob(bob_key_);
    Loopback loop({&alice, &bob});
    QuicConnection* dialed = alice.dial(
        c.dials_someone_else ? carol_key.public_key() : bob_key_.public_key(), bob.address());
    ASSERT_TRUE(loop.run_until([&] {
      return alice.seen(dialed).closed && bob.accepted().size() == 1 &&
             bob.seen(bob.accepted()[0]).closed;
    }));
    const QuicCloseReason& caller = *alice.seen(dialed).closed;
    const QuicCloseReason& callee = *bob.seen(bob.accepted()[0]).closed;
    EXPECT_FALSE(alice.seen(dialed).connected);
    EXPECT_FALSE(bob.seen(bob.accepted()[0]).connected);
    EXPECT_FALSE(dialed->peer_key().has_value());
    const QuicCloseReason& refuser = c.caller_refuses ? caller : callee;
    const QuicCloseReason& refused = c.caller_refuses ? callee : caller;
    EXPECT_FALSE(refuser.by_peer);
    EXPECT_EQ(refuser.reason, c.reason);
    EXPECT_TRUE(refused.by_peer);
    EXPECT_FALSE(refused.application);
    EXPECT_EQ(refused.message(), "The other device refused the secure handshake");
  }
}

// Control frames of the largest size cross in both directions at once, more of them than the
// stream and connection windows hold, so the windows must reopen as the reader reads.
TEST_F(QuicConnectionTest, LargestControlFramesArriveWhole) {
  Device alice(alice_key_);
  Device bob(bob_key_);
  Loopback loop({&alice, &bob});
  const auto link = connect(alice, bob, loop);
  QuicConnection* const dialed = link.first;
  QuicConnection* const accepted = link.second;
  ASSERT_NE(accepted, nullptr);

  constexpr int kFrames = 10;  // 10 MiB each way: past both windows
  Bytes from_alice;
  Bytes from_bob;
  for (int i = 0; i < kFrames; ++i) {
    const Bytes a = frame(pattern(1 << 20, i));
    const Bytes b = frame(pattern(1 << 20, 100 + i));
    from_alice.insert(from_alice.end(), a.begin(), a.end());
    from_bob.insert(from_bob.end(), b.begin(), b.end());
  }
  auto control = dialed->open_bidi_stream();
  ASSERT_TRUE(control) << control.error().message;
  ASSERT_TRUE(dialed->write_stream(*control, from_alice));
  ASSERT_TRUE(dialed->finish_stream(*control));

  ASSERT_TRUE(loop.run_until([&] { return !bob.seen(accepted).opened.empty(); }));
  const StreamId at_bob = bob.seen(accepted).opened[0];
  EXPECT_EQ(at_bob, *control);
  ASSERT_TRUE(accepted->write_stream(at_bob, from_bob));
  ASSERT_TRUE(accepted->finish_stream(at_bob));

  ASSERT_TRUE(loop.run_until(
      [&] {
        return bob.seen(accepted).finished.count(at_bob) &&
               alice.seen(dialed).finished.count(*control) &&
               alice.seen(dialed).acked.count(*control) && bob.seen(accepted).acked.count(at_bob);
      },
      std::chrono::seconds(15)));
  EXPECT_EQ(bob.seen(accepted).received[at_bob], from_alice);
  EXPECT_EQ(alice.seen(dialed).received[*control], from_bob);
  EXPECT_EQ(dialed->unacked_bytes(*control), 0u);
}

// A reader that stops reading holds the writer to the window; reading again lets it all in.
TEST_F(QuicConnectionTest, UnreadDataHoldsTheSenderBack) {
  Device alice(alice_key_);
  Device bob(bob_key_);
  Loopback loop({&alice, &bob});
  const auto link = connect(alice, bob, loop);
  QuicConnection* const dialed = link.first;
  QuicConnection* const accepted = link.second;
  ASSERT_NE(accepted, nullptr);

  bob.read_streams = false;
  const Bytes data = pattern(3 * kStreamWindow, 7);
  auto control = dialed->open_bidi_stream();
  ASSERT_TRUE(control);
  ASSERT_TRUE(dialed->write_stream(*control, data));
  loop.run_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_LE(accepted->readable_bytes(*control), kStreamWindow);
  EXPECT_GE(dialed->unacked_bytes(*control), data.size() - kStreamWindow);

  bob.read_streams = true;
  ASSERT_TRUE(
      loop.run_until([&] { return bob.seen(accepted).received[*control].size() == data.size(); }));
  EXPECT_EQ(bob.seen(accepted).received[*control], data);
}

// An accepting side that holds its callers back lets one in only as far as an introduction,
// and without one-way streams, until it grants the full windows; then all of it flows.
TEST_F(QuicConnectionTest, HeldBackCallerGetsOnlyTheIntroductionWindow) {
  QuicOptions holding;
  holding.hold_callers_back = true;
  Device alice(alice_key_);
  Device bob(bob_key_, holding);
  Loopback loop({&alice, &bob});
  const auto link = connect(alice, bob, loop);
  QuicConnection* const dialed = link.first;
  QuicConnection* const accepted = link.second;
  ASSERT_NE(accepted, nullptr);

  bob.read_streams = false;  // what is read is replaced in the window: read nothing yet
  EXPECT_EQ(dialed->uni_stream_credit(), 0u);
  EXPECT_FALSE(dialed->open_uni_stream());
  const Bytes data = pattern(kStreamWindow, 9);
  auto control = dialed->open_bidi_stream();
  ASSERT_TRUE(control);
  ASSERT_TRUE(dialed->write_stream(*control, data));
  auto delivered = [&] { return data.size() - dialed->unacked_bytes(*control); };
  ASSERT_TRUE(loop.run_until([&] { return delivered() >= kIntroductionWindow; }));
  loop.run_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(delivered(), kIntroductionWindow);
  EXPECT_EQ(dialed->uni_stream_credit(), 0u);

  accepted->grant_full_windows(*control);
  ASSERT_TRUE(loop.run_until([&] { return delivered() == data.size(); }));
  bob.read_streams = true;
  ASSERT_TRUE(
      loop.run_until([&] { return bob.seen(accepted).received[*control].size() == data.size(); }));
  EXPECT_EQ(bob.seen(accepted).received[*control], data);
  ASSERT_TRUE(loop.run_until([&] { return dialed->uni_stream_credit() == kMaxOpenUniStreams; }));
}

// Far more streams than the peer allows open at once, one video frame each, both ways: every
// one arrives, so the credit of finished streams comes back.
TEST_F(QuicConnectionTest, ThousandsOfUnidirectionalStreamsAllArrive) {
  Device alice(alice_key_);
  Device bob(bob_key_);
  Loopback loop({&alice, &bob});
  const auto link = connect(alice, bob, loop);
  QuicConnection* const dialed = link.first;
  QuicConnection* const accepted = link.second;
  ASSERT_NE(accepted, nullptr);

  constexpr int kStreams = 3000;
  struct Sender {
    QuicConnection* connection;
    int sent = 0;
    std::map<StreamId, int> index;
  };
  Sender senders[] = {{dialed, 0, {}}, {accepted, 0, {}}};
  auto pump = [&] {
    for (Sender& s : senders) {
      while (s.sent < kStreams && s.connection->uni_stream_credit() > 0) {
        auto id = s.connection->open_uni_stream();
        ASSERT_TRUE(id) << id.error().message;
        ASSERT_TRUE(s.connection->write_stream(*id, pattern(1000 + s.sent % 200, s.sent)));
        ASSERT_TRUE(s.connection->finish_stream(*id));
        s.index[*id] = s.sent++;
      }
    }
  };
  Seen& at_bob = bob.seen(accepted);
  Seen& at_alice = alice.seen(dialed);
  ASSERT_TRUE(loop.run_until(
      [&] { return at_bob.finished.size() == kStreams && at_alice.finished.size() == kStreams; },
      std::chrono::seconds(15), pump));

  for (const auto& [seen, sender] : {std::pair{&at_bob, &senders[0]}, {&at_alice, &senders[1]}}) {
    ASSERT_EQ(seen->finished.size(), static_cast<std::size_t>(kStreams));
    for (const auto& [id, i] : sender->index) {
      ASSERT_EQ(seen->received[id], pattern(1000 + i % 200, i)) << "stream " << id;
    }
  }
  EXPECT_GT(at_alice.credit_events, 1);
}

// What the layer promises for datagrams: anything up to the peer's DATAGRAM limit arrives
// (the endpoint drops voice over 1200 bytes itself), and larger payloads are refused here.
TEST_F(QuicConnectionTest, DatagramsUpToThePeersLimitArrive) {
  Device alice(alice_key_);
  Device bob(bob_key_);
  Loopback loop({&alice, &bob});
  QuicConnection* early = alice.dial(bob);
  EXPECT_FALSE(early->send_datagram(pattern(10, 0)));  // nothing before the handshake
  ASSERT_TRUE(loop.run_until([&] {
    return alice.seen(early).connected && bob.accepted().size() == 1 &&
           bob.seen(bob.accepted()[0]).connected;
  }));
  QuicConnection* dialed = early;
  QuicConnection* accepted = bob.accepted()[0];

  // Until path MTU discovery has found room, a 1200-byte datagram does not fit a packet.
  const std::size_t largest = kMaxDatagramFrame - 3;
  ASSERT_TRUE(loop.run_until([&] {
    return dialed->max_datagram_payload() == largest && accepted->max_datagram_payload() == largest;
  }));

  const std::size_t sizes[] = {1, 1200, 1201, largest};
  for (std::size_t size : sizes) {
    ASSERT_TRUE(dialed->send_datagram(pattern(size, static_cast<std::uint32_t>(size))));
    ASSERT_TRUE(accepted->send_datagram(pattern(size, static_cast<std::uint32_t>(size + 1))));
    // One at a time: datagrams may be lost, and on loopback a lone one is not.
    const std::size_t before = bob.seen(accepted).datagrams.size();
    ASSERT_TRUE(loop.run_until([&] {
      return bob.seen(accepted).datagrams.size() == before + 1 &&
             alice.seen(dialed).datagrams.size() == before + 1;
    })) << size;
    EXPECT_EQ(bob.seen(accepted).datagrams.back(), pattern(size, static_cast<std::uint32_t>(size)));
    EXPECT_EQ(alice.seen(dialed).datagrams.back(),
              pattern(size, static_cast<std::uint32_t>(size + 1)));
  }
  const auto refused = dialed->send_datagram(pattern(largest + 1, 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The datagram is too large to send");
  EXPECT_TRUE(dialed->connected());
}

TEST_F(QuicConnectionTest, ApplicationCloseReachesThePeer) {
  struct Case {
    bool dialer_closes;
    std::uint64_t code;
    const char* reason;
  };
  const Case cases[] = {{true, 0, "bye"},
                        {false, 0, "bye"},
                        {true, 1, "control queue full"},
                        {false, 1, "control queue full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reason) +
                 (c.dialer_closes ? " from the dialer" : " from the acceptor"));
    Device alice(alice_key_);
    Device bob(bob_key_);
    Loopback loop({&alice, &bob});
    const auto link = connect(alice, bob, loop);
    QuicConnection* const dialed = link.first;
    QuicConnection* const accepted = link.second;
    ASSERT_NE(accepted, nullptr);
    QuicConnection* closer = c.dialer_closes ? dialed : accepted;
    QuicConnection* other = c.dialer_closes ? accepted : dialed;
    Device& other_device = c.dialer_closes ? bob : alice;
    closer->close(c.code, c.reason, std::chrono::steady_clock::now());
    EXPECT_TRUE(closer->closed());
    EXPECT_FALSE(closer->connected());

    ASSERT_TRUE(loop.run_until([&] { return other_device.seen(other).closed.has_value(); },
                               std::chrono::seconds(1)));
    const QuicCloseReason& seen = *other_device.seen(other).closed;
    EXPECT_TRUE(seen.by_peer);
    EXPECT_TRUE(seen.application);
    EXPECT_EQ(seen.code, c.code);
    EXPECT_EQ(seen.reason, c.reason);
    EXPECT_EQ(seen.message(), std::string("Closed by the other device: ") + c.reason);
    EXPECT_FALSE(closer->close_reason()->by_peer);

    // Both sides wind down and let go of their state.
    EXPECT_TRUE(loop.run_until([&] { return closer->finished() && other->finished(); }));
  }
}

// One socket serves several callers: each packet reaches the connection its ID names.
TEST_F(QuicConnectionTest, OneListenerServesManyCallers) {
  Device bob(bob_key_);
  std::vector<std::unique_ptr<Device>> callers;
  std::vector<Device*> all{&bob};
  for (std::uint8_t i = 0; i < 3; ++i) {
    callers.push_back(std::make_unique<Device>(key_from(10 + i)));
    all.push_back(callers.back().get());
  }
  Loopback loop(all);
  std::vector<QuicConnection*> dialed;
  for (auto& caller : callers) dialed.push_back(caller->dial(bob));
  ASSERT_TRUE(loop.run_until([&] {
    if (bob.accepted().size() != callers.size()) return false;
    for (std::size_t i = 0; i < callers.size(); ++i) {
      if (!callers[i]->seen(dialed[i]).connected) return false;
    }
    return true;
  }));
  for (std::size_t i = 0; i < callers.size(); ++i) {
    auto id = dialed[i]->open_bidi_stream();
    ASSERT_TRUE(id);
    ASSERT_TRUE(dialed[i]->write_stream(*id, pattern(5000, static_cast<std::uint32_t>(i))));
    ASSERT_TRUE(dialed[i]->finish_stream(*id));
  }
  ASSERT_TRUE(loop.run_until([&] {
    for (QuicConnection* c : bob.accepted()) {
      if (bob.seen(c).finished.size() != 1) return false;
    }
    return true;
  }));
  for (QuicConnection* c : bob.accepted()) {
    ASSERT_TRUE(c->peer_key().has_value());
    std::size_t caller = 0;
    while (caller < callers.size() && callers[caller]->key() != *c->peer_key()) ++caller;
    ASSERT_LT(caller, callers.size());
    EXPECT_EQ(bob.seen(c).received.begin()->second,
              pattern(5000, static_cast<std::uint32_t>(caller)));
  }
}

// With every incoming slot held, a caller is turned away before any handshake; a released
// slot takes the next caller.
TEST_F(QuicConnectionTest, ListenerRefusesCallersBeyondItsLimit) {
  Device bob(bob_key_, {}, /*max_incoming=*/1);
  Device first(key_from(20));
  Device second(key_from(21));
  Device third(key_from(22));
  Loopback loop({&bob, &first, &second, &third});

  QuicConnection* held = first.dial(bob);
  ASSERT_TRUE(loop.run_until([&] { return first.seen(held).connected; }));
  QuicConnection* turned_away = second.dial(bob);
  ASSERT_TRUE(loop.run_until([&] { return second.seen(turned_away).closed.has_value(); }));
  const QuicCloseReason& refusal = *second.seen(turned_away).closed;
  EXPECT_TRUE(refusal.by_peer);
  EXPECT_FALSE(refusal.application);
  EXPECT_EQ(refusal.message(), "The other device refused the connection");
  EXPECT_EQ(bob.accepted().size(), 1u);

  bob.release(bob.accepted()[0]);
  EXPECT_EQ(bob.listener().incoming_count(), 0u);
  ASSERT_TRUE(loop.run_until([&] { return first.seen(held).closed.has_value(); }));
  QuicConnection* next = third.dial(bob);
  ASSERT_TRUE(loop.run_until([&] { return third.seen(next).connected; }));
  EXPECT_EQ(bob.accepted().size(), 2u);
  EXPECT_EQ(bob.listener().incoming_count(), 1u);
}

}  // namespace
}  // namespace qv
