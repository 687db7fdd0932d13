// A node of a fresh profile on a fake network, with a manual clock, and the steps most node
// tests share: admitting a member and bringing up a link from it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "crypto/random.h"
#include "model/admission.h"
#include "model/policy_actions.h"
#include "node/node.h"
#include "platform/clock.h"
#include "store/servers.h"
#include "support/manual_clock.h"
#include "support/node_fakes.h"
#include "support/scripted_mail_lanes.h"
#include "support/seeded_random.h"
#include "support/temp_dir.h"

namespace qv::test {

// Loopback, on a port nothing listens on: nothing here ever reaches another host.
inline constexpr std::string_view kTestMailbox = "https://127.0.0.1:1/mail";
inline constexpr std::int64_t kTestStartMs = 1'767'000'000'000;

class NodeFixture : public ::testing::Test {
 protected:
  NodeFixture() : random_(seed()) {}

  static Bytes32 seed() {
    Bytes32 seed{};
    seed[0] = 42;
    return seed;
  }

  NodeEnvironment environment() {
    NodeEnvironment env{clock_, random_};
    env.start_transport = fake_transport(network_);
    env.mailbox = std::make_unique<ScriptedMailLanes>(mail_);
    return env;
  }

  Result<std::unique_ptr<Node>> start_node() {
    return Node::start(dir_.path() / "profile", std::string(kTestMailbox), environment());
  }

  // Starts the node and gives it one server of its own.
  void start_owner() {
    auto started = start_node();
    ASSERT_TRUE(started) << started.error().message;
    node_ = std::move(*started);
    auto server = node_->create_server_with_new_key("Test crew", 1);
    ASSERT_TRUE(server) << server.error().message;
    server_ = *server;
  }

  const SignedPolicy& policy() { return node_->servers().at(server_).policy; }

  // Starts the node as a member of a server that `owner` owns, stored as after a join.
  void start_member_of(const PeerDevice& owner) {
    {
      auto store = Store::open(dir_.path() / "profile");
      ASSERT_TRUE(store) << store.error().message;
      auto key = store->device_key(random_);
      ASSERT_TRUE(key);
      random_.fill(foreign_mailbox_key_.span());
      auto base = create_default(owner.key, owner.profile, "Their crew", 2, clock_, random_);
      ASSERT_TRUE(base) << base.error().message;
      auto with_mailbox =
          apply_action(*base, owner.key, owner.public_key(),
                       PolicyAction{PolicyAction::SetMailbox{std::string(kTestMailbox)}},
                       OwnerMailboxKey(foreign_mailbox_key_.span()), clock_, random_);
      ASSERT_TRUE(with_mailbox) << with_mailbox.error().message;
      auto admitted =
          qv::admit(*with_mailbox, owner.key, key->public_key(), default_profile(key->public_key()),
                    OwnerMailboxKey(foreign_mailbox_key_.span()), clock_, random_);
      ASSERT_TRUE(admitted) << admitted.error().message;
      owner_policy_ = *admitted;
      server_ = admitted->policy.server_id;
      ASSERT_TRUE(save_server(*store, channel_grants_for(*admitted, key->public_key()),
                              std::nullopt, false, clock_));
    }
    auto started = start_node();
    ASSERT_TRUE(started) << started.error().message;
    node_ = std::move(*started);
  }

  // The next revision the foreign owner signs after `action`.
  SignedPolicy owner_applies(const PeerDevice& owner, PolicyAction action) {
    auto next = apply_action(owner_policy_, owner.key, owner.public_key(), std::move(action),
                             OwnerMailboxKey(foreign_mailbox_key_.span()), clock_, random_);
    EXPECT_TRUE(next) << next.error().message;
    if (next) owner_policy_ = *next;
    return owner_policy_;
  }

  // A link this node dialled to `peer`, confirmed by the peer's welcome.
  std::unique_ptr<TestLink> dial_link(std::uint64_t link_id, const PeerDevice& peer,
                                      const SignedPolicy& full_policy) {
    auto link = std::make_unique<TestLink>(link_id, peer.public_key(), server_, true);
    push(NetEvent::LinkUp{std::nullopt, std::move(link->link)});
    receive(link_id,
            ControlPacket::Welcome{channel_grants_for(full_policy, node_->device_public_key()),
                                   peer.card(server_, clock_.now_ms())});
    node_->step();
    return link;
  }

  // The owner admits `peer` through the same path a join takes.
  void admit(const PeerDevice& peer) {
    auto key = node_->owner_mailbox_key(server_);
    ASSERT_TRUE(key) << key.error().message;
    auto next = qv::admit(policy(), node_->device_key(), peer.public_key(), peer.profile,
                          OwnerMailboxKey(key->key.span()), clock_, random_);
    ASSERT_TRUE(next) << next.error().message;
    auto applied = node_->apply_owner_policy(*next);
    ASSERT_TRUE(applied) << applied.error().message;
  }

  // A link from `peer`, accepted by the node with the peer's card, handled by one step.
  std::unique_ptr<TestLink> accept_link(std::uint64_t link_id, const PeerDevice& peer) {
    auto link = std::make_unique<TestLink>(link_id, peer.public_key(), server_, false);
    ContactHello hello{peer.card(server_, clock_.now_ms()), std::nullopt};
    push(NetEvent::LinkUp{hello, std::move(link->link)});
    node_->step();
    return link;
  }

  void push(NetEvent event) { EXPECT_EQ(network_->events.try_push(event), PushStatus::kPushed); }

  void receive(std::uint64_t link_id, ControlPacket packet) {
    push(NetEvent::Packet{std::make_unique<ControlPacket>(std::move(packet)), link_id});
  }

  TempDir dir_;
  ManualClock clock_{kTestStartMs};
  SeededRandom random_;
  std::shared_ptr<FakeNetwork> network_ = std::make_shared<FakeNetwork>();
  std::shared_ptr<ScriptedMailState> mail_ = std::make_shared<ScriptedMailState>();
  std::unique_ptr<Node> node_;
  std::uint64_t server_ = 0;
  SecretArray<32> foreign_mailbox_key_;
  SignedPolicy owner_policy_;
};

}  // namespace qv::test
