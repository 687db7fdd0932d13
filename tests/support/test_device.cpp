/*
 * Runs complete nodes inside one test process and connects them over loopback. A wrapper around
 * the real endpoint moves arriving events into a second queue whenever its events are asked for,
 * and tallies channel packets on the way. A device and the transports it starts share one tally,
 * so the counts carry on across a restart. Starting, restarting and admitting all go through the
 * same start step, on the same profile folder and options. The test's thread has to keep ticking
 * the devices involved, which the polling loop at the end does until a condition holds.
 */
#include "support/test_device.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "model/admission.h"
#include "model/control_packet.h"
#include "model/entry.h"
#include "net/native/endpoint.h"
#include "net/rtc/browser_session.h"
#include "store/contacts.h"
#include "store/servers.h"

namespace qv::test {
namespace {

// The real endpoint, advertising loopback only. Every event passes through a queue of its own
// on the way to the node, so that what arrived can be counted where it arrives.
class LoopbackTransport final : public NodeTransport {
 public:
  LoopbackTransport(std::unique_ptr<NativeNet> net, std::shared_ptr<ArrivalTally> tally)
      : net_(std::move(net)), tally_(std::move(tally)) {
    auto [sender, receiver] = BoundedQueue<NetEvent>::make(kForwardCapacity);
    forward_ = std::move(sender);
    received_ = std::move(receiver);
  }

  std::uint16_t port() const override { return net_->port(); }
  std::vector<SocketAddress> local_addresses() override {
    return {SocketAddress::v4({127, 0, 0, 1}, net_->port())};
  }
  // Moves events across until the endpoint has none left or the forward queue takes no more. An
  // event that could not be pushed stays in held_ and goes first on the next call, so order is
  // kept and nothing is dropped here.
  NetEventReceiver& events() override {
    while (true) {
      if (!held_) held_ = net_->events().try_pop();
      if (!held_) break;
      const bool counts = tally_ && counted(*held_);
      // The identifier is read before the push because held_ is emptied before the tally is
      // raised. Counting only after a successful push means an event that is retried still counts
      // once.
      const Id16 entry = counts ? entry_of(*held_) : Id16{};
      if (forward_.try_push(*held_) != PushStatus::kPushed) break;
      held_.reset();
      if (counts) ++tally_->channel_packets[entry];
    }
    return received_;
  }
  void dial(const PublicKey& peer, std::vector<SocketAddress> addresses, std::uint64_t server,
            ContactHello own) override {
    net_->dial_peer(peer, std::move(addresses), server, std::move(own));
  }
  void want_datagrams_from(std::vector<PublicKey> peers) override {
    if (net_) net_->want_datagrams_from(std::move(peers));
  }
  // As the program's transport does, on the endpoint's runtime; the session binds loopback
  // only, as everything else here advertises.
  Result<std::shared_ptr<std::atomic<bool>>> open_browser_session(
      std::uint64_t link_id, const PublicKey& peer, std::uint64_t server,
      std::optional<ContactHello> hello, std::optional<std::string> offer) override {
    // A session is opened only in answer to a browser's offer, so a call without one is refused
    // before the endpoint is looked at.
    if (!offer) return fail(std::string(kBrowsersInitiate));
    if (!net_) return fail(std::string(kBrowserServiceUnavailable));
    return qv::open_browser_session(net_->executor(), net_->event_sender(), net_->random(),
                                    link_id, peer, server, std::move(hello), std::move(offer),
                                    local_addresses());
  }
  // Destroys the endpoint but leaves this object in place. From then on want_datagrams_from() does
  // nothing and open_browser_session() fails.
  void shutdown() override { net_.reset(); }

 private:
  // 1 << 14 is 16384 events; beyond that, events wait in held_ and in the endpoint's own queue.
  static constexpr std::size_t kForwardCapacity = 1 << 14;

  static bool counted(const NetEvent& event) {
    const auto* packet = std::get_if<NetEvent::Packet>(&event.value);
    return packet && packet->packet && packet->packet->as<ControlPacket::ChannelPacket>();
  }
  // Call only when counted() is true for the event: std::get throws for another kind, and the
  // packet pointer is not checked again.
  static Id16 entry_of(const NetEvent& event) {
    const auto& packet = std::get<NetEvent::Packet>(event.value);
    return Entry::id(packet.packet->as<ControlPacket::ChannelPacket>()->entry);
  }

  std::unique_ptr<NativeNet> net_;
  std::shared_ptr<ArrivalTally> tally_;
  QueueSender<NetEvent> forward_;
  NetEventReceiver received_;
  std::optional<NetEvent> held_;
};

// With a null tally the transport forwards events without counting them.
TransportStarter loopback_starter(std::shared_ptr<ArrivalTally> tally) {
  return [tally](const SigningKey& identity, std::uint16_t port,
                 RandomSource& random) -> Result<std::unique_ptr<NodeTransport>> {
    QV_TRY(std::unique_ptr<NativeNet> net, NativeNet::start(identity, port, random));
    return std::unique_ptr<NodeTransport>(
        std::make_unique<LoopbackTransport>(std::move(net), tally));
  };
}

}  // namespace

TransportStarter loopback_transport() { return loopback_starter(nullptr); }

Result<std::unique_ptr<TestDevice>> TestDevice::open(TestDeviceOptions options) {
  std::unique_ptr<TestDevice> device(new TestDevice());
  device->options_ = std::move(options);
  device->folder_ = device->dir_.path() / "profile";
  QV_CHECK(device->start_node());
  return device;
}

// Members go in reverse order of declaration, so the node is gone before the options, the folder
// path and the temporary directory it was started with.
TestDevice::~TestDevice() = default;

Status TestDevice::start_node() {
  // Every device draws its own keys from the system: a seeded source would give them all one.
  NodeEnvironment env{options_.clock ? *options_.clock : system_clock(), system_random()};
  env.start_transport = loopback_starter(tally_);
  MailClientOptions mail;
  mail.trust_anchor_pem = options_.mailbox_ca_pem;
  env.mailbox = https_mail_lanes(std::move(mail));
  QV_TRY(std::unique_ptr<Node> node,
         Node::start(folder_, options_.mailbox_base_url, std::move(env)));
  // Reached only when the start succeeded; a failed restart therefore leaves node_ null.
  node_ = std::move(node);
  return {};
}

Status TestDevice::restart() {
  // The old node has to go first: assigning the new one over it would keep the old one on the
  // profile while the new one starts.
  node_.reset();
  return start_node();
}

std::uint64_t TestDevice::create_server(std::string name) {
  auto server = node_->create_server_with_new_key(std::move(name), 1);
  // EXPECT rather than ASSERT, because ASSERT cannot return from a function with a result. The
  // test goes on with 0 as the server's number.
  EXPECT_TRUE(server) << server.error().message;
  return server.value_or(0);
}

// Both devices must be running. A failed ASSERT returns from this function only, so the caller
// carries on unless it checks for a fatal failure itself; after the member's node is stopped, such
// a return leaves the member without one.
void TestDevice::admit(TestDevice& member, std::uint64_t server) {
  auto key = node_->owner_mailbox_key(server);
  ASSERT_TRUE(key) << key.error().message;
  const SignedPolicy& current = node_->servers().at(server).policy;
  auto next = qv::admit(current, node_->device_key(), member.key(), member.node().profile(),
                        OwnerMailboxKey(key->key.span()), node_->clock(), node_->random());
  ASSERT_TRUE(next) << next.error().message;
  ASSERT_TRUE(node_->apply_owner_policy(*next));

  const SignedPolicy copy = channel_grants_for(*next, member.key());
  const SignedContactCard owner_card = node_->own_contact_card(server);
  // The member's clock outlives its node.
  Clock& member_clock = member.node_->clock();
  // The node is stopped before its store is opened here, and the inner block closes that store
  // again before start_node() opens the profile.
  member.node_.reset();
  {
    auto store = Store::open(member.folder_);
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(save_server(*store, copy, std::nullopt, false, member_clock));
    ASSERT_TRUE(save_contact(*store, owner_card));
  }
  auto restarted = member.start_node();
  ASSERT_TRUE(restarted) << restarted.error().message;
}

// Only starts the attempt; tick both devices, for example with run_until() and linked_to(), to see
// the link come up.
void TestDevice::dial(TestDevice& other, std::uint64_t server) {
  node_->transport().dial(other.key(), other.node().own_addresses(), server,
                          ContactHello{node_->own_contact_card(server), std::nullopt});
}

std::size_t TestDevice::channel_packets_received(const Id16& entry) const {
  // Looks the entry up without adding it, so an entry that never arrived gives 0.
  const auto found = tally_->channel_packets.find(entry);
  return found == tally_->channel_packets.end() ? 0 : found->second;
}

std::size_t TestDevice::links_to(const TestDevice& peer, std::uint64_t server) const {
  std::size_t count = 0;
  for (const auto& [id, link] : node_->links()) {
    if (link.server_id == server && link.peer == peer.key()) ++count;
  }
  return count;
}

void TestDevice::cut_link(TestDevice& peer, std::uint64_t server) {
  using Ends = std::pair<TestDevice*, TestDevice*>;
  for (const auto& [from, to] : {Ends{this, &peer}, Ends{&peer, this}}) {
    // The identifiers are collected first, so that dropping a link cannot disturb the walk over
    // links().
    std::vector<std::uint64_t> ids;
    for (const auto& [id, link] : from->node_->links()) {
      if (link.server_id == server && link.peer == to->key()) ids.push_back(id);
    }
    for (const std::uint64_t id : ids) from->node_->drop_link(id);
  }
}

// Tells this device's view only; the peer may not have confirmed its end yet, so ask both devices
// when both ends matter.
bool TestDevice::linked_to(const TestDevice& peer, std::uint64_t server) const {
  for (const auto& [id, link] : node_->links()) {
    if (link.server_id == server && link.peer == peer.key() && link.confirmed && link.is_open()) {
      return true;
    }
  }
  return false;
}

bool run_until(std::initializer_list<TestDevice*> devices, const std::function<bool()>& done,
               std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    for (TestDevice* device : devices) device->step();
    // Checked after a tick and before the deadline, so even a zero deadline gives each device one
    // step and the condition one look. The deadline runs on real time, whatever clock the nodes
    // were given.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // The pause leaves time for network work between ticks; with the default 10 seconds it allows
    // at most about 5000 rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qv::test
