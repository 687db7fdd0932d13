#include "support/test_device.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "model/admission.h"
#include "net/native/endpoint.h"
#include "store/contacts.h"
#include "store/servers.h"

namespace qv::test {
namespace {

// The real endpoint, advertising loopback only.
class LoopbackTransport final : public NodeTransport {
 public:
  explicit LoopbackTransport(std::unique_ptr<NativeNet> net) : net_(std::move(net)) {}

  std::uint16_t port() const override { return net_->port(); }
  std::vector<SocketAddress> local_addresses() override {
    return {SocketAddress::v4({127, 0, 0, 1}, net_->port())};
  }
  NetEventReceiver& events() override { return net_->events(); }
  void dial(const PublicKey& peer, std::vector<SocketAddress> addresses, std::uint64_t server,
            ContactHello own) override {
    net_->dial_peer(peer, std::move(addresses), server, std::move(own));
  }
  void want_datagrams_from(std::vector<PublicKey> peers) override {
    if (net_) net_->want_datagrams_from(std::move(peers));
  }
  void shutdown() override { net_.reset(); }

 private:
  std::unique_ptr<NativeNet> net_;
};

Result<std::unique_ptr<NodeTransport>> start_loopback(const SigningKey& identity,
                                                      std::uint16_t port, RandomSource& random) {
  QV_TRY(std::unique_ptr<NativeNet> net, NativeNet::start(identity, port, random));
  return std::unique_ptr<NodeTransport>(std::make_unique<LoopbackTransport>(std::move(net)));
}

}  // namespace

TransportStarter loopback_transport() { return start_loopback; }

Result<std::unique_ptr<TestDevice>> TestDevice::open(TestDeviceOptions options) {
  std::unique_ptr<TestDevice> device(new TestDevice());
  device->options_ = std::move(options);
  device->folder_ = device->dir_.path() / "profile";
  QV_CHECK(device->start_node());
  return device;
}

TestDevice::~TestDevice() = default;

Status TestDevice::start_node() {
  // Every device draws its own keys from the system: a seeded source would give them all one.
  NodeEnvironment env{options_.clock ? *options_.clock : system_clock(), system_random()};
  env.start_transport = start_loopback;
  MailClientOptions mail;
  mail.trust_anchor_pem = options_.mailbox_ca_pem;
  env.mailbox = https_mail_lanes(std::move(mail));
  QV_TRY(std::unique_ptr<Node> node,
         Node::start(folder_, options_.mailbox_base_url, std::move(env)));
  node_ = std::move(node);
  return {};
}

Status TestDevice::restart() {
  node_.reset();
  return start_node();
}

std::uint64_t TestDevice::create_server(std::string name) {
  auto server = node_->create_server_with_new_key(std::move(name), 1);
  EXPECT_TRUE(server) << server.error().message;
  return server.value_or(0);
}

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

void TestDevice::dial(TestDevice& other, std::uint64_t server) {
  node_->transport().dial(other.key(), other.node().own_addresses(), server,
                          ContactHello{node_->own_contact_card(server), std::nullopt});
}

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
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qv::test
