// In-process stand-ins for testing a Node without a network: a transport whose event queue the
// test fills, peer links whose sent packets the test reads back, and member devices with their
// own keys and signed cards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "model/contact_card.h"
#include "model/control_packet.h"
#include "model/profile.h"
#include "model/signed_bytes.h"
#include "model/socket_address.h"
#include "net/bounded_queue.h"
#include "net/link_connection.h"
#include "net/net_event.h"
#include "net/peer_link.h"
#include "node/node_transport.h"

namespace qv::test {

// What a test sees of, and sets for, the transports a FakeTransport starter makes.
struct FakeNetwork {
  std::set<std::uint16_t> taken_ports;  // a start on one of these fails
  std::uint16_t next_free_port = 40000;
  std::vector<SocketAddress> addresses;
  std::vector<std::uint16_t> start_attempts;
  int shutdowns = 0;
  std::function<void()> on_shutdown;  // runs inside each shutdown
  // Every dial the node started, in order: whom, for which server.
  std::vector<std::pair<PublicKey, std::uint64_t>> dials;
  // The sending end of the current transport's queue: what the test "receives".
  NetEventSender events;
  // Whose datagrams the node last said it wants.
  std::vector<PublicKey> datagram_peers;
  // Every browser session the node opened, with the alive flag it was handed.
  struct BrowserSession {
    std::uint64_t link_id = 0;
    PublicKey peer;
    std::uint64_t server = 0;
    std::string offer;
    std::shared_ptr<std::atomic<bool>> alive;
  };
  std::vector<BrowserSession> browser_sessions;
};

class FakeTransport final : public NodeTransport {
 public:
  FakeTransport(std::shared_ptr<FakeNetwork> network, std::uint16_t port)
      : network_(network), port_(port) {
    auto [sender, receiver] = make_net_event_queue();
    network_->events = std::move(sender);
    events_ = std::move(receiver);
  }
  std::uint16_t port() const override { return port_; }
  std::vector<SocketAddress> local_addresses() override { return network_->addresses; }
  NetEventReceiver& events() override { return events_; }
  void dial(const PublicKey& peer, std::vector<SocketAddress>, std::uint64_t server,
            ContactHello) override {
    network_->dials.emplace_back(peer, server);
  }
  void want_datagrams_from(std::vector<PublicKey> peers) override {
    network_->datagram_peers = std::move(peers);
  }
  Result<std::shared_ptr<std::atomic<bool>>> open_browser_session(
      std::uint64_t link_id, const PublicKey& peer, std::uint64_t server,
      std::optional<ContactHello>, std::optional<std::string> offer) override {
    if (!offer) return fail("Browsers initiate media negotiation");
    auto alive = std::make_shared<std::atomic<bool>>(true);
    network_->browser_sessions.push_back({link_id, peer, server, std::move(*offer), alive});
    return alive;
  }
  void shutdown() override {
    ++network_->shutdowns;
    if (network_->on_shutdown) network_->on_shutdown();
  }

 private:
  std::shared_ptr<FakeNetwork> network_;
  std::uint16_t port_;
  NetEventReceiver events_;
};

inline TransportStarter fake_transport(std::shared_ptr<FakeNetwork> network) {
  return
      [network](const SigningKey&, std::uint16_t port,
                RandomSource&) -> Result<std::unique_ptr<NodeTransport>> {
        network->start_attempts.push_back(port);
        if (network->taken_ports.count(port) != 0) return fail("Address already in use");
        const std::uint16_t bound = port != 0 ? port : network->next_free_port++;
        return std::unique_ptr<NodeTransport>(std::make_unique<FakeTransport>(network, bound));
      };
}

class RecordingConnection final : public LinkConnection {
 public:
  void close(std::uint64_t, std::string_view) override { closed_ = true; }
  bool is_closed() const override { return closed_; }
  void send_datagram(Bytes datagram) override {
    std::lock_guard lock(mutex_);
    datagrams_.push_back(std::move(datagram));
  }

  // The datagrams sent since the last call.
  std::vector<Bytes> take_datagrams() {
    std::lock_guard lock(mutex_);
    return std::exchange(datagrams_, {});
  }

 private:
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::vector<Bytes> datagrams_;
};

// A native link to `peer` for `server`, and what the node sends on it.
struct TestLink {
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
  QueueReceiver<Bytes> control;
  QueueReceiver<Bytes> raw;
  std::unique_ptr<PeerLink> link;

  TestLink(std::uint64_t link_id, const PublicKey& peer, std::uint64_t server, bool dialled) {
    auto [control_tx, control_rx] = BoundedQueue<Bytes>::make(kControlQueueCapacity);
    auto [raw_tx, raw_rx] = BoundedQueue<Bytes>::make(kVideoQueueCapacity);
    control = std::move(control_rx);
    raw = std::move(raw_rx);
    link = PeerLink::new_quic_backed(link_id, peer, server, dialled, connection,
                                     std::move(control_tx), std::move(raw_tx));
  }

  // Every packet sent since the last call, decoded.
  std::vector<ControlPacket> sent() {
    std::vector<ControlPacket> packets;
    while (auto bytes = control.try_pop()) {
      auto packet = read_whole_control_packet(*bytes);
      if (packet) packets.push_back(std::move(*packet));
    }
    return packets;
  }

  // The packets of kind T sent since the last call; the others are dropped.
  template <class T>
  std::vector<T> sent_of() {
    std::vector<T> kinds;
    for (ControlPacket& packet : sent()) {
      if (const T* kind = packet.as<T>()) kinds.push_back(*kind);
    }
    return kinds;
  }
};

// A browser member's link to `peer` for `server`, seen from its session: the link is held in
// the session's end until `hand_over` gives it to the node, as the session does when its data
// channel opens, and the session's media events reach the node through `emit`.
struct BrowserTestLink {
  std::unique_ptr<ChannelLinkEnd> end;

  BrowserTestLink(std::uint64_t link_id, const PublicKey& peer, std::uint64_t server,
                  std::optional<ContactHello> hello, NetEventSender events)
      : end(PeerLink::new_channel_backed(link_id, peer, server, std::move(hello),
                                         std::move(events))) {}

  bool hand_over() { return static_cast<bool>(end->flush_held_packet()); }
  // One event of the session, offered once as the session offers its media events.
  bool emit(NetEvent event) { return deliver_event_once(end->events(), std::move(event)); }
};

// A member device other than the node under test.
struct PeerDevice {
  SigningKey key;
  Profile profile;

  explicit PeerDevice(std::uint8_t seed_byte) : key(SigningKey::from_seed(seed_of(seed_byte))) {
    profile = default_profile(key.public_key());
  }
  const PublicKey& public_key() const { return key.public_key(); }

  SignedContactCard card(std::uint64_t server, std::int64_t time_ms) const {
    ContactCard card;
    card.server_id = server;
    card.device_key = key.public_key();
    card.profile = profile;
    card.addresses = {SocketAddress::v4({127, 0, 0, 1}, 4000)};
    card.time = time_ms;
    card.rendezvous_key.fill(7);
    return ContactCard::sign(kLabelContact, std::move(card), key);
  }

 private:
  static Bytes32 seed_of(std::uint8_t byte) {
    Bytes32 seed;
    seed.fill(byte);
    return seed;
  }
};

}  // namespace qv::test
