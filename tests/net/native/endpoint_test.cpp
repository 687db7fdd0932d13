#include "net/native/endpoint.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstring>
#include <thread>

#include "encoding/codec.h"
#include "model/control_packet.h"
#include "model/media_packets.h"
#include "model/signed_bytes.h"
#include "net/native/datagram_gate.h"
#include "net/native/udp_address.h"
#include "net/stream_frame.h"
#include "quic_loopback.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::Device;
using test::Loopback;

constexpr std::uint64_t kServer = 4242;
const Ipv4Address kLoopback{127, 0, 0, 1};

SigningKey key_from(std::uint8_t fill) {
  Bytes32 seed;
  seed.fill(fill);
  return SigningKey::from_seed(seed);
}

ContactHello hello_of(const SigningKey& key, std::optional<Bytes24> secret = std::nullopt) {
  ContactCard card;
  card.server_id = kServer;
  card.device_key = key.public_key();
  card.profile.display_name = "Tester";
  card.addresses = {SocketAddress::v4(kLoopback, 1)};
  card.time = 1'700'000'000'000;
  card.rendezvous_key.fill(9);
  return ContactHello{ContactCard::sign(kLabelContact, card, key), secret};
}

ControlPacket file_part(std::size_t data_size, std::uint64_t offset = 0) {
  ControlPacket::FilePart part;
  part.offset = offset;
  part.data.resize(data_size);
  for (std::size_t i = 0; i < data_size; ++i) part.data[i] = static_cast<std::uint8_t>(i * 7);
  return ControlPacket(std::move(part));
}

Bytes framed(const Bytes& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  Bytes out(kStreamFrameHeaderBytes + payload.size());
  for (std::size_t i = 0; i < kStreamFrameHeaderBytes; ++i) {
    out[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  }
  std::copy(payload.begin(), payload.end(), out.begin() + kStreamFrameHeaderBytes);
  return out;
}

UdpAddress loopback_udp(std::uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return UdpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&v4), sizeof v4).value();
}

// A UDP socket bound to 0.0.0.0 on a free port that reads nothing: a device that is not there.
struct SilentSocket {
  SilentSocket() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    socklen_t size = sizeof v4;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&v4), &size);
    port = ntohs(v4.sin_port);
  }
  ~SilentSocket() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

NativeNetOptions quick_options() {
  NativeNetOptions options;
  options.contact_timeout = 400ms;
  options.dial_timeout = 400ms;
  return options;
}

// Takes events from `net` until one of kind T comes (others are kept in `skipped`), or the
// limit passes.
template <class T>
std::optional<T> wait_for(NativeNet& net, std::chrono::milliseconds limit = 5s,
                          std::vector<NetEvent>* skipped = nullptr) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    while (auto event = net.events().try_pop()) {
      if (auto* wanted = std::get_if<T>(&event->value)) return std::move(*wanted);
      if (skipped) skipped->push_back(std::move(*event));
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// Nothing of kind T arrives within `span`.
template <class T>
bool stays_without(NativeNet& net, std::chrono::milliseconds span) {
  return !wait_for<T>(net, span).has_value();
}

class EndpointTest : public ::testing::Test {
 protected:
  EndpointTest() : alice_key_(key_from(1)), bob_key_(key_from(2)) {}

  std::unique_ptr<NativeNet> start(const SigningKey& key, NativeNetOptions options = {}) {
    auto net = NativeNet::start(key, 0, system_random(), options);
    EXPECT_TRUE(net) << net.error().message;
    return net ? std::move(*net) : nullptr;
  }

  // Alice dials Bob; both links come up.
  struct Linked {
    std::unique_ptr<PeerLink> alice_link;  // Alice's link to Bob
    NetEvent::LinkUp bob_up;               // what Bob's node heard
  };
  Linked link(NativeNet& alice, NativeNet& bob, std::optional<Bytes24> secret = std::nullopt) {
    alice.dial_peer(bob_key_.public_key(), {SocketAddress::v4(kLoopback, bob.port())}, kServer,
                    hello_of(alice_key_, secret));
    auto dialed = wait_for<NetEvent::LinkUp>(alice);
    auto accepted = wait_for<NetEvent::LinkUp>(bob);
    EXPECT_TRUE(dialed && accepted);
    if (!dialed || !accepted) return {};
    return Linked{std::move(dialed->link), std::move(*accepted)};
  }

  SigningKey alice_key_;
  SigningKey bob_key_;
};

TEST_F(EndpointTest, LinkedEndpointsCarryControlVoiceAndVideo) {
  auto alice = start(alice_key_);
  auto bob = start(bob_key_);
  ASSERT_TRUE(alice && bob);
  Bytes24 secret;
  secret.fill(0x5e);
  Linked linked = link(*alice, *bob, secret);
  ASSERT_TRUE(linked.alice_link && linked.bob_up.link);
  PeerLink& to_bob = *linked.alice_link;
  PeerLink& to_alice = *linked.bob_up.link;

  // The dialer knows whom it dialed; the acceptor hears the caller's whole introduction,
  // invitation secret included, and the key the handshake proved.
  EXPECT_TRUE(to_bob.no_card());
  EXPECT_EQ(to_bob.peer_key(), bob_key_.public_key());
  EXPECT_EQ(to_bob.server_id(), kServer);
  ASSERT_TRUE(linked.bob_up.hello.has_value());
  EXPECT_EQ(*linked.bob_up.hello, hello_of(alice_key_, secret));
  EXPECT_FALSE(to_alice.no_card());
  EXPECT_EQ(to_alice.peer_key(), alice_key_.public_key());
  EXPECT_EQ(to_alice.server_id(), kServer);
  EXPECT_NE(to_alice.link_id(), 0u);

  // Control packets both ways, in order, up to the largest frame.
  const ControlPacket small = file_part(10, 1);
  const ControlPacket large = file_part(kMaxControlFrameBytes - 64, 2);
  ASSERT_TRUE(to_bob.send_control(small));
  ASSERT_TRUE(to_bob.send_control(large));
  ASSERT_TRUE(to_alice.send_control(small));
  for (const ControlPacket* expected : {&small, &large}) {
    auto packet = wait_for<NetEvent::Packet>(*bob);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->link_id, to_alice.link_id());
    EXPECT_EQ(*packet->packet, *expected);
  }
  auto back = wait_for<NetEvent::Packet>(*alice);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->packet, small);
  EXPECT_EQ(back->link_id, to_bob.link_id());

  // Voice, as datagrams: resent until one gets through, since datagrams may be lost.
  bob->want_datagrams_from({alice_key_.public_key()});
  const VoicePacket voice{77, 5, Bytes(160, 0xab)};
  std::optional<NetEvent::Voice> heard;
  for (int i = 0; i < 50 && !heard; ++i) {
    to_bob.send_media(encode_voice_frame(voice));
    heard = wait_for<NetEvent::Voice>(*bob, 100ms);
  }
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->packet, voice);
  EXPECT_EQ(heard->link_id, to_alice.link_id());

  // Far more video frames than the peer allows open streams at once: credit must come back.
  constexpr std::uint64_t kFrames = 2000;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (received < kFrames && std::chrono::steady_clock::now() < until) {
    while (sent < kFrames) {
      VideoPacket frame{9, sent + 1, sent == 0, VideoQuality::Hd, Bytes(2000, 0x11), false};
      if (!to_bob.send_raw(encode_video_frame(frame))) break;
      ++sent;
    }
    while (auto event = bob->events().try_pop()) {
      // Separate streams may overtake each other: only the count and content are promised.
      if (auto* video = std::get_if<NetEvent::Video>(&event->value)) {
        EXPECT_EQ(video->packet.payload, Bytes(2000, 0x11));
        EXPECT_EQ(video->link_id, to_alice.link_id());
        ++received;
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(received, kFrames);
  EXPECT_TRUE(to_bob.is_open());

  // Closing one endpoint gives the other Closed within about a second.
  const auto closing = std::chrono::steady_clock::now();
  bob.reset();
  auto closed = wait_for<NetEvent::Closed>(*alice, 2s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->link_id, to_bob.link_id());
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1500ms);
  EXPECT_FALSE(to_bob.is_open());
}

// Without segmentation offload (refused by the kernel, or turned off as here) every packet
// goes out on its own, and an endpoint that segments talks to one that does not: the same
// traffic arrives either way, whole and in order.
TEST_F(EndpointTest, PlainDatagramPathCarriesTheSameTraffic) {
  struct Case {
    const char* name;
    bool alice_segments;
    bool bob_segments;
  };
  const Case cases[] = {{"both plain", false, false}, {"segmenting to plain", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeNetOptions alice_options;
    alice_options.udp_segmentation = c.alice_segments;
    NativeNetOptions bob_options;
    bob_options.udp_segmentation = c.bob_segments;
    auto alice = start(alice_key_, alice_options);
    auto bob = start(bob_key_, bob_options);
    ASSERT_TRUE(alice && bob);
    Linked linked = link(*alice, *bob);
    ASSERT_TRUE(linked.alice_link && linked.bob_up.link);
    PeerLink& to_bob = *linked.alice_link;
    PeerLink& to_alice = *linked.bob_up.link;

    // Several of the largest frames each way, so that runs fill and windows turn over.
    std::vector<ControlPacket> sent;
    for (std::uint64_t i = 0; i < 6; ++i) sent.push_back(file_part(kMaxControlFrameBytes - 64, i));
    for (const ControlPacket& packet : sent) {
      ASSERT_TRUE(to_bob.send_control(packet));
      ASSERT_TRUE(to_alice.send_control(packet));
    }
    for (NativeNet* side : {bob.get(), alice.get()}) {
      for (const ControlPacket& expected : sent) {
        auto packet = wait_for<NetEvent::Packet>(*side, 10s);
        ASSERT_TRUE(packet);
        EXPECT_EQ(*packet->packet, expected);
      }
    }

    bob->want_datagrams_from({alice_key_.public_key()});
    const VoicePacket voice{77, 5, Bytes(160, 0xab)};
    std::optional<NetEvent::Voice> heard;
    for (int i = 0; i < 50 && !heard; ++i) {
      to_bob.send_media(encode_voice_frame(voice));
      heard = wait_for<NetEvent::Voice>(*bob, 100ms);
    }
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->packet, voice);

    const VideoPacket frame{9, 1, true, VideoQuality::Hd, Bytes(300'000, 0x11), false};
    ASSERT_TRUE(to_alice.send_raw(encode_video_frame(frame)));
    auto video = wait_for<NetEvent::Video>(*alice, 10s);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->packet, frame);
  }
}

TEST_F(EndpointTest, DroppedLinkWritesWhatWasQueuedThenEndsTheConnection) {
  auto alice = start(alice_key_);
  auto bob = start(bob_key_);
  ASSERT_TRUE(alice && bob);
  Linked linked = link(*alice, *bob);
  ASSERT_TRUE(linked.alice_link && linked.bob_up.link);
  for (std::uint64_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(linked.alice_link->send_control(file_part(8, i)));
  }
  const std::uint64_t alice_link_id = linked.alice_link->link_id();
  linked.alice_link.reset();

  std::vector<NetEvent> before;
  auto closed = wait_for<NetEvent::Closed>(*bob, 2s, &before);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->link_id, linked.bob_up.link->link_id());
  std::vector<std::uint64_t> offsets;
  for (auto& event : before) {
    if (auto* packet = std::get_if<NetEvent::Packet>(&event.value)) {
      offsets.push_back(std::get<ControlPacket::FilePart>(packet->packet->value).offset);
    }
  }
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 1, 2}));
  auto own = wait_for<NetEvent::Closed>(*alice, 2s);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->link_id, alice_link_id);
}

TEST_F(EndpointTest, LinkTheNodeCannotTakeIsClosed) {
  auto alice = start(alice_key_);
  auto bob = start(bob_key_);
  ASSERT_TRUE(alice && bob);
  Linked linked = link(*alice, *bob);
  ASSERT_TRUE(linked.alice_link);

  // Bob's node stops draining, and Alice's voice fills its queue. Voice passes at a bounded
  // rate, so this takes a few seconds: long enough for the 512 slots at 200 a second, with
  // room for a slow machine. Datagrams that find no room are only dropped, never the link.
  bob->want_datagrams_from({alice_key_.public_key()});
  const Bytes voice = encode_voice_frame(VoicePacket{1, 1, Bytes(40, 1)});
  const auto flood_until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < flood_until) {
    linked.alice_link->send_media(voice);
    std::this_thread::sleep_for(500us);
  }

  // A new caller's link cannot be handed over: its connection ends instead.
  const SigningKey carol_key = key_from(9);
  auto carol = start(carol_key);
  ASSERT_TRUE(carol);
  carol->dial_peer(bob_key_.public_key(), {SocketAddress::v4(kLoopback, bob->port())}, kServer,
                   hello_of(carol_key));
  auto up = wait_for<NetEvent::LinkUp>(*carol);
  ASSERT_TRUE(up);
  EXPECT_TRUE(wait_for<NetEvent::Closed>(*carol, 3s));
  EXPECT_FALSE(up->link->is_open());

  std::size_t queued = 0;
  while (auto event = bob->events().try_pop()) {
    ++queued;
    EXPECT_FALSE(std::holds_alternative<NetEvent::LinkUp>(event->value));
  }
  EXPECT_GE(queued, kNetEventQueueCapacity);
}

// Voice datagrams reach the node only from the peers it wants them from, and a flood from one
// of them only at the link's rate: neither can crowd the node's queue.
TEST_F(EndpointTest, VoiceComesOnlyFromWantedPeersAndAtABoundedRate) {
  auto alice = start(alice_key_);
  auto bob = start(bob_key_);
  ASSERT_TRUE(alice && bob);
  Linked linked = link(*alice, *bob);
  ASSERT_TRUE(linked.alice_link && linked.bob_up.link);
  PeerLink& to_bob = *linked.alice_link;
  std::vector<NetEvent> seen;
  auto voice_sequences = [&](std::uint32_t from, std::uint32_t to) {
    std::size_t count = 0;
    for (const NetEvent& event : seen) {
      if (const auto* voice = std::get_if<NetEvent::Voice>(&event.value)) {
        count += voice->packet.sequence >= from && voice->packet.sequence < to ? 1 : 0;
      }
    }
    return count;
  };
  // Datagrams go out ahead of stream data, so once this packet is in, every datagram sent
  // before it has been taken or dropped.
  auto after_marker = [&](std::uint64_t tag) {
    ASSERT_TRUE(to_bob.send_control(file_part(4, tag)));
    for (;;) {
      auto packet = wait_for<NetEvent::Packet>(*bob, 5s, &seen);
      ASSERT_TRUE(packet);
      const auto* part = std::get_if<ControlPacket::FilePart>(&packet->packet->value);
      if (part && part->offset == tag) return;
    }
  };

  // Nobody wanted yet.
  for (std::uint32_t sequence = 1; sequence <= 30; ++sequence) {
    to_bob.send_media(encode_voice_frame(VoicePacket{7, sequence, Bytes(40, 1)}));
    std::this_thread::sleep_for(2ms);
  }
  after_marker(1);

  bob->want_datagrams_from({alice_key_.public_key()});
  std::uint32_t control = 1000;
  while (voice_sequences(1000, 2000) == 0 && control < 1100) {
    to_bob.send_media(encode_voice_frame(VoicePacket{7, control++, Bytes(40, 1)}));
    if (auto heard = wait_for<NetEvent::Voice>(*bob, 50ms, &seen)) {
      seen.push_back(NetEvent{std::move(*heard)});
    }
  }
  ASSERT_GT(voice_sequences(1000, 2000), 0u) << "no wanted frame arrived";
  EXPECT_EQ(voice_sequences(1, 1000), 0u) << "frames from a peer nobody wanted arrived";

  // A flood of 2000 frames, as fast as the link takes them.
  const auto flood_start = std::chrono::steady_clock::now();
  for (std::uint32_t sequence = 10'000; sequence < 12'000; ++sequence) {
    to_bob.send_media(encode_voice_frame(VoicePacket{7, sequence, Bytes(40, 1)}));
    if (sequence % 8 == 7) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  after_marker(2);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_start).count();
  const std::size_t arrived = voice_sequences(10'000, 12'000);
  EXPECT_GT(arrived, 0u);
  EXPECT_LE(static_cast<double>(arrived), kDatagramBurst + kMaxDatagramsPerSecond * seconds + 1)
      << "in " << seconds << " s";
}

TEST_F(EndpointTest, FailedDialsSayWhy) {
  auto alice = start(alice_key_, quick_options());
  auto bob = start(bob_key_);
  ASSERT_TRUE(alice && bob);

  // Bob answers, but is not the device we asked for: the handshake fails.
  const PublicKey stranger = key_from(3).public_key();
  alice->dial_peer(stranger, {SocketAddress::v4(kLoopback, bob->port())}, kServer,
                   hello_of(alice_key_));
  auto refused = wait_for<NetEvent::DialFailed>(*alice);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason.rfind(kConnectionFailedPrefix, 0), 0u) << refused->reason;
  EXPECT_EQ(refused->server_id, kServer);
  EXPECT_EQ(refused->device_key, stranger);
  EXPECT_TRUE(stays_without<NetEvent::LinkUp>(*bob, 200ms));

  // Nobody answers at all: the time-out text, not a failure text.
  SilentSocket nobody;
  alice->dial_peer(bob_key_.public_key(), {SocketAddress::v4(kLoopback, nobody.port)}, kServer,
                   hello_of(alice_key_));
  auto silent = wait_for<NetEvent::DialFailed>(*alice, 3s);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->reason, kDialTimedOut);

  // A dead address beside a live one costs nothing.
  alice->dial_peer(bob_key_.public_key(),
                   {SocketAddress::v4(kLoopback, nobody.port),
                    SocketAddress::v4(kLoopback, bob->port())},
                   kServer, hello_of(alice_key_));
  EXPECT_TRUE(wait_for<NetEvent::LinkUp>(*alice, 2s));
  EXPECT_TRUE(stays_without<NetEvent::DialFailed>(*alice, 600ms));
}

TEST_F(EndpointTest, ClosingWithADialInProgressReturnsPromptly) {
  auto alice = start(alice_key_);
  ASSERT_TRUE(alice);
  SilentSocket nobody;
  alice->dial_peer(bob_key_.public_key(), {SocketAddress::v4(kLoopback, nobody.port)}, kServer,
                   hello_of(alice_key_));
  std::this_thread::sleep_for(20ms);
  const auto closing = std::chrono::steady_clock::now();
  alice.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 500ms);
}

// A caller built straight on the QUIC layer, doing what a well-behaved device would not.
class RogueCallerTest : public EndpointTest {
 protected:
  RogueCallerTest() : rogue_key_(key_from(7)) {}

  void SetUp() override {
    net_ = start(bob_key_, quick_options());
    ASSERT_TRUE(net_);
  }

  // Dials the endpoint and runs until the handshake finishes (or fails).
  QuicConnection* dial(Device& device, Loopback& loop) {
    QuicConnection* connection = device.dial(bob_key_.public_key(), loopback_udp(net_->port()));
    loop.run_until([&] {
      return device.seen(connection).connected || device.seen(connection).closed.has_value();
    });
    return connection;
  }

  // Whether the endpoint ended the connection within `limit`.
  bool ended_by_endpoint(Device& device, Loopback& loop, QuicConnection* connection,
                         std::chrono::milliseconds limit = 2s) {
    loop.run_until([&] { return device.seen(connection).closed.has_value(); }, limit);
    return device.seen(connection).closed.has_value();
  }

  SigningKey rogue_key_;
  std::unique_ptr<NativeNet> net_;
};

TEST_F(RogueCallerTest, BadIntroductionsAreDroppedUnheard) {
  const Bytes good = to_bytes(hello_of(rogue_key_));
  Bytes oversized = good;  // what follows a hello is ignored, so only the size is wrong
  oversized.resize(kMaxFirstFrameBytes + 1, 0);
  const struct {
    const char* name;
    Bytes first_write;  // nothing: a caller that stays silent
  } cases[] = {
      {"card of another device", framed(to_bytes(hello_of(key_from(8))))},
      {"first frame of 2049 bytes", framed(oversized)},
      {"empty first frame", framed({})},
      {"not a hello", framed(Bytes{0xff, 0xff, 0xff})},
      {"silence past the contact time-out", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device rogue(rogue_key_);
    Loopback loop({&rogue});
    QuicConnection* connection = dial(rogue, loop);
    ASSERT_TRUE(rogue.seen(connection).connected);
    if (!c.first_write.empty()) {
      auto stream = connection->open_bidi_stream();
      ASSERT_TRUE(stream);
      ASSERT_TRUE(connection->write_stream(*stream, c.first_write));
    }
    EXPECT_TRUE(ended_by_endpoint(rogue, loop, connection));
    EXPECT_TRUE(stays_without<NetEvent::LinkUp>(*net_, 10ms));
  }
}

TEST_F(RogueCallerTest, FirstFrameOfExactly2048BytesIsRead) {
  Bytes padded = to_bytes(hello_of(rogue_key_));
  padded.resize(kMaxFirstFrameBytes, 0);
  Device rogue(rogue_key_);
  Loopback loop({&rogue});
  QuicConnection* connection = dial(rogue, loop);
  ASSERT_TRUE(rogue.seen(connection).connected);
  auto stream = connection->open_bidi_stream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(connection->write_stream(*stream, framed(padded)));
  loop.run_until([] { return false; }, 100ms);
  auto up = wait_for<NetEvent::LinkUp>(*net_, 1s);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->hello->contact.card.device_key, rogue_key_.public_key());
}

TEST_F(RogueCallerTest, WrongOrMissingProtocolFailsTheHandshake) {
  for (const char* alpn : {"", "quorveline/4", "other"}) {
    SCOPED_TRACE(alpn);
    QuicOptions options;
    options.alpn = alpn;
    Device rogue(rogue_key_, options);
    Loopback loop({&rogue});
    QuicConnection* connection = dial(rogue, loop);
    EXPECT_FALSE(rogue.seen(connection).connected);
    EXPECT_TRUE(ended_by_endpoint(rogue, loop, connection));
  }
  EXPECT_TRUE(stays_without<NetEvent::LinkUp>(*net_, 50ms));
}

TEST_F(RogueCallerTest, ServedConnectionMeetsBadFramesAndDatagrams) {
  const struct {
    const char* name;
    Bytes control;  // written after the hello
    std::size_t datagram_size;
    bool ends;
  } cases[] = {
      {"zero-length frame", Bytes{0, 0, 0, 0}, 0, true},
      {"frame announcing 1 MiB + 1", Bytes{0x00, 0x10, 0x00, 0x01, 0x01}, 0, true},
      {"undecodable packet", framed(Bytes{0xfe}), 0, true},
      {"1201-byte datagram", {}, kMaxVoiceDatagramBytes + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device rogue(rogue_key_);
    Loopback loop({&rogue});
    QuicConnection* connection = dial(rogue, loop);
    ASSERT_TRUE(rogue.seen(connection).connected);
    auto stream = connection->open_bidi_stream();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(connection->write_stream(*stream, framed(to_bytes(hello_of(rogue_key_)))));
    loop.run_until([] { return false; }, 50ms);
    auto up = wait_for<NetEvent::LinkUp>(*net_, 1s);
    ASSERT_TRUE(up);
    net_->want_datagrams_from({rogue_key_.public_key()});
    if (!c.control.empty()) {
      ASSERT_TRUE(connection->write_stream(*stream, c.control));
    }
    if (c.datagram_size > 0) {
      ASSERT_GE(connection->max_datagram_payload(), c.datagram_size);
      ASSERT_TRUE(connection->send_datagram(Bytes(c.datagram_size, 0)));
    }
    if (c.ends) {
      EXPECT_TRUE(ended_by_endpoint(rogue, loop, connection));
      auto closed = wait_for<NetEvent::Closed>(*net_, 1s);
      ASSERT_TRUE(closed);
      EXPECT_EQ(closed->link_id, up->link->link_id());
      const auto& reason = rogue.seen(connection).closed;
      EXPECT_TRUE(reason->by_peer && reason->application);
      EXPECT_EQ(reason->code, 0u);
      EXPECT_EQ(reason->reason, "bye");
      continue;
    }
    // The oversized datagram is ignored; one of exactly the limit is read, and the link
    // stays up.
    VoicePacket voice{1, 2, Bytes(50, 3)};
    Bytes at_limit = encode_voice_frame(voice);
    at_limit.resize(kMaxVoiceDatagramBytes, 0);
    std::optional<NetEvent::Voice> heard;
    for (int i = 0; i < 20 && !heard; ++i) {
      ASSERT_TRUE(connection->send_datagram(at_limit));
      loop.run_until([] { return false; }, 20ms);
      heard = wait_for<NetEvent::Voice>(*net_, 30ms);
    }
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->packet, voice);
    EXPECT_FALSE(rogue.seen(connection).closed.has_value());
    EXPECT_TRUE(up->link->is_open());
  }
}

TEST_F(RogueCallerTest, PacketThatCannotBeQueuedClosesWithCodeOne) {
  Device rogue(rogue_key_);
  Loopback loop({&rogue});
  QuicConnection* connection = dial(rogue, loop);
  ASSERT_TRUE(rogue.seen(connection).connected);
  auto stream = connection->open_bidi_stream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(connection->write_stream(*stream, framed(to_bytes(hello_of(rogue_key_)))));
  loop.run_until([] { return false; }, 50ms);
  auto up = wait_for<NetEvent::LinkUp>(*net_, 1s);
  ASSERT_TRUE(up);

  EXPECT_FALSE(up->link->send_control(file_part(kMaxControlFrameBytes + 1)));
  ASSERT_TRUE(ended_by_endpoint(rogue, loop, connection));
  const auto& reason = rogue.seen(connection).closed;
  EXPECT_TRUE(reason->by_peer && reason->application);
  EXPECT_EQ(reason->code, kControlQueueFullCode);
  EXPECT_EQ(reason->reason, kControlQueueFullReason);
  EXPECT_TRUE(wait_for<NetEvent::Closed>(*net_, 1s));
}

TEST_F(RogueCallerTest, VideoStreamThatStaysOpenEndsTheConnection) {
  NativeNetOptions options = quick_options();
  options.video_stream_timeout = 200ms;
  net_ = start(bob_key_, options);
  ASSERT_TRUE(net_);
  Device rogue(rogue_key_);
  Loopback loop({&rogue});
  QuicConnection* connection = dial(rogue, loop);
  ASSERT_TRUE(rogue.seen(connection).connected);
  auto stream = connection->open_bidi_stream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(connection->write_stream(*stream, framed(to_bytes(hello_of(rogue_key_)))));
  // Video streams are allowed once the introduction has passed.
  ASSERT_TRUE(loop.run_until([&] { return connection->uni_stream_credit() > 0; }));
  auto video = connection->open_uni_stream();
  ASSERT_TRUE(video);
  ASSERT_TRUE(connection->write_stream(*video, Bytes{1, 2, 3}));  // never finished
  EXPECT_TRUE(ended_by_endpoint(rogue, loop, connection));
  EXPECT_TRUE(wait_for<NetEvent::Closed>(*net_, 1s));
}

// Callers that send part of an introduction and then nothing hold at most their small window
// each and may open no video stream, until the contact time-out ends them; a caller whose
// introduction passes gets the streams.
TEST_F(RogueCallerTest, CallersThatNeverGreetGetNoStreamsUntilTheyEnd) {
  Device rogue(rogue_key_);
  Loopback loop({&rogue});
  std::vector<QuicConnection*> callers;
  // Enough callers to show the bound holds for each; more only make the handshakes slow on a
  // loaded machine under the sanitizers.
  for (int i = 0; i < 12; ++i) {
    callers.push_back(rogue.dial(bob_key_.public_key(), loopback_udp(net_->port())));
  }
  ASSERT_TRUE(loop.run_until(
      [&] {
        return std::all_of(callers.begin(), callers.end(),
                           [&](QuicConnection* c) { return rogue.seen(c).connected; });
      },
      40s));
  // A frame announced at the limit and never completed.
  Bytes partial = framed(Bytes(kMaxFirstFrameBytes, 0x5a));
  partial.resize(partial.size() - 8);
  std::map<QuicConnection*, StreamId> streams;
  for (QuicConnection* caller : callers) {
    auto stream = caller->open_bidi_stream();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(caller->write_stream(*stream, partial));
    streams[caller] = *stream;
    EXPECT_FALSE(caller->open_uni_stream());
  }
  std::uint64_t most_credit = 0;
  ASSERT_TRUE(loop.run_until(
      [&] {
        return std::all_of(callers.begin(), callers.end(),
                           [&](QuicConnection* c) { return rogue.seen(c).closed.has_value(); });
      },
      20s,
      [&] {
        for (QuicConnection* caller : callers) {
          most_credit = std::max(most_credit, caller->uni_stream_credit());
        }
      }));
  EXPECT_EQ(most_credit, 0u);
  EXPECT_TRUE(stays_without<NetEvent::LinkUp>(*net_, 10ms));

  QuicConnection* greeting = dial(rogue, loop);
  ASSERT_TRUE(rogue.seen(greeting).connected);
  EXPECT_EQ(greeting->uni_stream_credit(), 0u);
  auto stream = greeting->open_bidi_stream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(greeting->write_stream(*stream, framed(to_bytes(hello_of(rogue_key_)))));
  EXPECT_TRUE(loop.run_until([&] { return greeting->uni_stream_credit() == kMaxOpenUniStreams; }));
  EXPECT_TRUE(wait_for<NetEvent::LinkUp>(*net_, 1s));
}

TEST_F(RogueCallerTest, IncomingConnectionsAreCappedUntilOneEnds) {
  NativeNetOptions options;
  options.contact_timeout = 30s;  // the silent callers hold their places for the whole test
  net_ = start(bob_key_, options);
  ASSERT_TRUE(net_);
  Device rogue(rogue_key_);
  Loopback loop({&rogue});
  std::vector<QuicConnection*> held;
  for (std::size_t i = 0; i < kMaxIncomingConnections; ++i) {
    held.push_back(rogue.dial(bob_key_.public_key(), loopback_udp(net_->port())));
  }
  ASSERT_TRUE(loop.run_until(
      [&] {
        return std::all_of(held.begin(), held.end(),
                           [&](QuicConnection* c) { return rogue.seen(c).connected; });
      },
      20s));

  QuicConnection* refused = dial(rogue, loop);
  EXPECT_FALSE(rogue.seen(refused).connected);
  EXPECT_TRUE(ended_by_endpoint(rogue, loop, refused));

  held.front()->close(0, "", std::chrono::steady_clock::now());
  loop.run_until([] { return false; }, 100ms);
  QuicConnection* admitted = dial(rogue, loop);
  EXPECT_TRUE(rogue.seen(admitted).connected);
}

SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                 std::uint16_t port = 0) {
  return SocketAddress::v4(Ipv4Address{a, b, c, d}, port);
}

SocketAddress v6(std::initializer_list<std::uint8_t> head, std::uint8_t last = 0,
                 std::uint16_t port = 0) {
  Ipv6Address bytes{};
  std::copy(head.begin(), head.end(), bytes.begin());
  bytes[15] = last;
  return SocketAddress::v6(bytes, port);
}

TEST(LocalAddresses, FiltersPairsSortsAndCaps) {
  const std::vector<SocketAddress> v4_only{v4(0, 0, 0, 0, 5000)};
  const std::vector<SocketAddress> both{v4(0, 0, 0, 0, 5000), v6({}, 0, 6000)};
  const struct {
    const char* name;
    std::vector<SocketAddress> interfaces;
    std::vector<SocketAddress> bound;
    std::vector<SocketAddress> expected;
  } cases[] = {
      {"loopback only: 127.0.0.1 with our port", {v4(127, 0, 0, 1), v6({}, 1)}, both,
       {v4(127, 0, 0, 1, 5000)}},
      {"no interfaces at all", {}, v4_only, {v4(127, 0, 0, 1, 5000)}},
      {"unusable ranges dropped, private kept",
       {v4(0, 1, 2, 3), v4(224, 0, 0, 1), v4(239, 9, 9, 9), v4(240, 0, 0, 1), v4(10, 0, 0, 2),
        v4(192, 168, 1, 4), v6({0xff, 0x02}, 1), v6({0xfe, 0x80}, 1), v6({0xfe, 0xc0}, 1),
        v6({}, 0)},
       both,
       {v4(10, 0, 0, 2, 5000), v4(192, 168, 1, 4, 5000), v4(240, 0, 0, 1, 5000),
        v6({0xfe, 0xc0}, 1, 6000)}},
      {"IPv6 left out without an IPv6 socket", {v6({0x20, 0x01}, 1), v4(10, 1, 1, 1)}, v4_only,
       {v4(10, 1, 1, 1, 5000)}},
      {"IPv4 before IPv6, duplicates once", {v6({0x20, 0x01}, 1), v4(10, 1, 1, 1), v4(10, 1, 1, 1)},
       both, {v4(10, 1, 1, 1, 5000), v6({0x20, 0x01}, 1, 6000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_local_addresses(c.interfaces, c.bound, 5000), c.expected);
  }

  // Twelve usable addresses: the ten lowest.
  std::vector<SocketAddress> twelve;
  for (std::uint8_t i = 12; i >= 1; --i) twelve.push_back(v4(10, 0, 0, i));
  const auto kept = select_local_addresses(twelve, v4_only, 5000);
  ASSERT_EQ(kept.size(), kMaxLocalAddresses);
  for (std::uint8_t i = 1; i <= 10; ++i) {
    EXPECT_EQ(kept[i - 1], v4(10, 0, 0, i, 5000));
  }
}

}  // namespace
}  // namespace qv
