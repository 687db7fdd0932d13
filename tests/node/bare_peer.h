// BarePeer: a device that keeps none of the rules, for the tests of what a node does when a
// peer does not play along.
//
// It is a real QUIC endpoint on loopback with a key of its own and a signed card, but no node
// behind it: it dials, keeps every link it gets, writes down every packet that arrives and
// answers nothing, not even a removal. What it learns is exactly what the other devices chose
// to send it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "model/admission.h"
#include "model/contact_card.h"
#include "model/control_packet.h"
#include "model/entry.h"
#include "model/profile.h"
#include "model/signed_bytes.h"
#include "net/native/endpoint.h"
#include "net/net_event.h"
#include "platform/clock.h"
#include "support/test_device.h"

namespace qv::test {

class BarePeer {
 public:
  // What came over the links to one device.
  struct Heard {
    std::vector<ControlPacket> packets;
    bool closed = false;
  };

  BarePeer() : key_(SigningKey::generate(system_random())) {
    auto net = NativeNet::start(key_, 0, system_random());
    EXPECT_TRUE(net) << net.error().message;
    if (net) net_ = std::move(*net);
  }

  const PublicKey& key() const { return key_.public_key(); }

  // Our signed card for `server`, made now.
  SignedContactCard card(std::uint64_t server) const {
    ContactCard card;
    card.server_id = server;
    card.device_key = key();
    card.profile = default_profile(key());
    card.addresses = {SocketAddress::v4({127, 0, 0, 1}, net_->port())};
    card.time = system_clock().now_ms();
    card.rendezvous_key.fill(7);
    return ContactCard::sign(kLabelContact, std::move(card), key_);
  }

  // Has the owner of `server` sign us in, as an admission would; the other members learn of it
  // from the owner's policy.
  void join_as_member(TestDevice& owner, std::uint64_t server) {
    Node& node = owner.node();
    auto mailbox_key = node.owner_mailbox_key(server);
    ASSERT_TRUE(mailbox_key) << mailbox_key.error().message;
    auto next = qv::admit(node.servers().at(server).policy, node.device_key(), key(),
                      default_profile(key()), OwnerMailboxKey(mailbox_key->key.span()),
                      node.clock(), node.random());
    ASSERT_TRUE(next) << next.error().message;
    ASSERT_TRUE(node.apply_owner_policy(*next));
  }

  void dial(TestDevice& other, std::uint64_t server) {
    net_->dial_peer(other.key(), other.node().own_addresses(), server,
                    ContactHello{card(server), std::nullopt});
  }

  // Sends `packet` on the link we dialled to `device`; false when there is none.
  bool send(const TestDevice& device, const ControlPacket& packet) {
    for (const auto& [id, link] : links_) {
      if (link->peer_key() == device.key() && link->no_card()) return link->send_control(packet);
    }
    return false;
  }

  // An entry of ours in `channel`, signed under the owner's current policy.
  Entry sign_message(TestDevice& owner, std::uint64_t server, std::uint64_t channel,
                     std::string text) const {
    return Entry::sign(key_, owner.node().servers().at(server).policy.policy, channel,
                       EntryBody::Message{std::move(text), std::nullopt, std::nullopt},
                       system_clock(), system_random());
  }

  // Takes every event waiting; a link is kept until its connection ends. A device that dials
  // us gets no greeting, so only the links we dialled ever come into service.
  void poll() {
    while (auto event = net_->events().try_pop()) {
      if (auto* up = std::get_if<NetEvent::LinkUp>(&event->value)) {
        const std::uint64_t id = up->link->link_id();
        peers_[id] = up->link->peer_key();
        links_[id] = std::move(up->link);
      } else if (auto* packet = std::get_if<NetEvent::Packet>(&event->value)) {
        const auto peer = peers_.find(packet->link_id);
        if (peer != peers_.end() && packet->packet) {
          heard_[peer->second].packets.push_back(std::move(*packet->packet));
        }
      } else if (auto* closed = std::get_if<NetEvent::Closed>(&event->value)) {
        const auto peer = peers_.find(closed->link_id);
        if (peer != peers_.end()) heard_[peer->second].closed = true;
        links_.erase(closed->link_id);
      }
    }
  }

  const Heard& heard_from(const TestDevice& device) { return heard_[device.key()]; }

  // Whether a welcome came from `device`.
  bool welcomed_by(const TestDevice& device) {
    for (const ControlPacket& packet : heard_from(device).packets) {
      if (packet.as<ControlPacket::Welcome>()) return true;
    }
    return false;
  }

 private:
  SigningKey key_;
  std::unique_ptr<NativeNet> net_;
  std::map<std::uint64_t, std::unique_ptr<PeerLink>> links_;
  std::map<std::uint64_t, PublicKey> peers_;
  std::map<PublicKey, Heard> heard_;
};

}  // namespace qv::test
