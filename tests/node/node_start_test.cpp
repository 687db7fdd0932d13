/*
 * Starts nodes on the fixture's temporary profile and checks what a start reads from the store,
 * what it writes there and how it fails. Most tests use the fake network, where start_attempts
 * records the ports tried and taken_ports makes a port fail; the QuicStartTest ones open real
 * sockets. A restart is modelled by destroying one node before starting the next, because a
 * profile can be open in one node at a time. Where a test needs a state of its own, it writes the
 * store first and closes it before the node starts. The two ServerStateTest cases at the end need
 * no node.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "model/admission.h"
#include "mail/store_owner_keys.h"
#include "net/native/endpoint.h"
#include "node_fixture.h"
#include "store/contacts.h"
#include "store/profile_lock.h"
#include "store/servers.h"
#include "store/settings.h"

namespace qv::test {
namespace {

class NodeStartTest : public NodeFixture {};

TEST_F(NodeStartTest, FreshProfileMakesItsSecretsOnceAndKeepsThem) {
  PublicKey identity;
  X25519PublicKey rendezvous;
  {
    auto node = start_node();
    ASSERT_TRUE(node) << node.error().message;
    identity = (*node)->device_public_key();
    rendezvous = (*node)->signaling_secret().public_key();
    EXPECT_EQ((*node)->profile(), default_profile(identity));
    // value() unwraps the read; the expectation is that a setting is present, so the secret
    // reached the store and is not merely held in memory.
    EXPECT_TRUE((*node)->store().get_setting<Bytes32>(setting_key::kRtcSecret).value());
  }
  auto again = start_node();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)->device_public_key(), identity);
  EXPECT_EQ((*again)->signaling_secret().public_key(), rendezvous);
}

TEST_F(NodeStartTest, BoundPortIsStoredAndTriedFirstNextTime) {
  { ASSERT_TRUE(start_node()); }
  // Port 0 leaves the choice to the transport. The fake one hands out 40000, which the next start
  // then tries first.
  EXPECT_EQ(network_->start_attempts, (std::vector<std::uint16_t>{0}));
  { ASSERT_TRUE(start_node()); }
  EXPECT_EQ(network_->start_attempts, (std::vector<std::uint16_t>{0, 40000}));

  // Someone else took the port meanwhile: any free port, stored in its place.
  network_->taken_ports.insert(40000);
  {
    auto node = start_node();
    ASSERT_TRUE(node) << node.error().message;
    EXPECT_EQ((*node)->port(), 40001);
    EXPECT_EQ((*node)->store().get_setting<std::uint16_t>(setting_key::kPort).value(), 40001);
  }
  // The third start tried the stored 40000, failed, and fell back to 0. That makes four attempts
  // but three running nodes, so three shutdowns.
  EXPECT_EQ(network_->start_attempts, (std::vector<std::uint16_t>{0, 40000, 40000, 0}));
  EXPECT_EQ(network_->shutdowns, 3);
}

// The same with the QUIC endpoint the program starts, on real sockets.
class QuicStartTest : public NodeFixture {
 protected:
  static constexpr std::uint64_t kServer = 4242;

  // A UDP socket bound to 0.0.0.0 on a free port that reads nothing: the port is taken.
  struct SilentSocket {
    SilentSocket() {
      fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      // The zeroed address stands for INADDR_ANY and port 0: bind lets the kernel pick the port,
      // and getsockname has to read it back.
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      ::bind(fd, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
      socklen_t size = sizeof v4;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&v4), &size);
      port = ntohs(v4.sin_port);
    }
    // Closing gives the port up again, so the object's lifetime decides how long the port counts
    // as taken.
    ~SilentSocket() { ::close(fd); }
    int fd = -1;
    std::uint16_t port = 0;
  };

  // The store closes on return, before a node opens the same profile.
  void store_port(std::uint16_t port) {
    auto store = Store::open(dir_.path() / "profile");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(store->set_setting(setting_key::kPort, port));
  }

  // The node with the environment's default transport: the QUIC endpoint.
  Result<std::unique_ptr<Node>> start_quic_node() {
    return Node::start(dir_.path() / "profile", std::string(kTestMailbox),
                       NodeEnvironment(clock_, random_));
  }

  // Whether a LinkUp reaches `net` within five seconds.
  static bool link_comes_up(NativeNet& net) {
    // Real time, because the sockets do not follow the fixture's ManualClock.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      // Events of other kinds are popped and discarded while waiting.
      while (auto event = net.events().try_pop()) {
        if (std::holds_alternative<NetEvent::LinkUp>(event->value)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST_F(QuicStartTest, StoredPortIsUsedAndStored) {
  // A free port, remembered from an earlier start.
  std::uint16_t free_port = 0;
  {
    // The probe has to be gone before the node starts, or the port it found would still be taken.
    SilentSocket probe;
    free_port = probe.port;
  }
  store_port(free_port);
  auto node = start_quic_node();
  ASSERT_TRUE(node) << node.error().message;
  EXPECT_EQ((*node)->port(), free_port);
  EXPECT_EQ((*node)->store().get_setting<std::uint16_t>(setting_key::kPort).value(), free_port);

  // The endpoint's identity is the profile's.
  const PeerDevice caller(0x05);
  auto net = NativeNet::start(caller.key, 0, system_random());
  ASSERT_TRUE(net);
  // The dial names the device key read from the profile's store, so the link ties the endpoint to
  // that key. The node is not stepped here; the transport brings the link up by itself.
  const SigningKey identity = (*node)->store().device_key(random_).value();
  (*net)->dial_peer(identity.public_key(), {SocketAddress::v4({127, 0, 0, 1}, (*node)->port())},
                    kServer, ContactHello{caller.card(kServer, clock_.now_ms()), std::nullopt});
  EXPECT_TRUE(link_comes_up(**net));

  const auto local = (*node)->transport().local_addresses();
  ASSERT_FALSE(local.empty());
  // The addresses carry the port really bound, not the 0 of a request for any port.
  for (const SocketAddress& address : local) {
    EXPECT_EQ(address.port, (*node)->port());
  }
}

// Only a stored port is given up for another: without one, the first failure stands
// (FirstBindFailureStandsWithoutStoredPort).
TEST_F(QuicStartTest, TakenStoredPortGivesWayToAFreeOneThatIsStored) {
  // Lives to the end of the test, so the port stays taken during the node's start.
  SilentSocket taker;
  // Proves first that a start on this port fails; otherwise the different port below would show
  // nothing.
  EXPECT_FALSE(NativeNet::start(PeerDevice(0x06).key, taker.port, system_random()));
  store_port(taker.port);
  auto node = start_quic_node();
  ASSERT_TRUE(node) << node.error().message;
  EXPECT_NE((*node)->port(), taker.port);
  EXPECT_NE((*node)->port(), 0);
  EXPECT_EQ((*node)->store().get_setting<std::uint16_t>(setting_key::kPort).value(),
            (*node)->port());
}

TEST_F(NodeStartTest, FirstBindFailureStandsWithoutStoredPort) {
  // A fresh profile has no stored port, so 0 is the first attempt, and there is nothing left to
  // fall back to.
  network_->taken_ports.insert(0);
  auto node = start_node();
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().message, "Address already in use");
}

TEST_F(NodeStartTest, SameProfileTwiceFailsWithTheStoresMessage) {
  auto first = start_node();
  ASSERT_TRUE(first);
  auto second = start_node();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, kProfileAlreadyOpen);
  // One attempt, from the first node: the second start failed at the store before it reached the
  // transport.
  EXPECT_EQ(network_->start_attempts.size(), 1u);
}

TEST_F(NodeStartTest, BadMailboxAddressFailsTheStart) {
  auto node = Node::start(dir_.path() / "profile", "ftp://mailbox", environment());
  EXPECT_FALSE(node);
  EXPECT_TRUE(network_->start_attempts.empty());
  // Nothing was made for a start that could never have succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "profile"));
}

TEST_F(NodeStartTest, OnlyCardsOfCurrentMembersAreLoaded) {
  start_owner();
  const PeerDevice member(0x21);
  const PeerDevice stranger(0x22);
  admit(member);
  ASSERT_TRUE(save_contact(node_->store(), member.card(server_, clock_.now_ms())));
  // Saving accepts the stranger's card too, so the filtering has to happen when the node loads its
  // cards.
  ASSERT_TRUE(save_contact(node_->store(), stranger.card(server_, clock_.now_ms())));
  // Releases the profile, which the next start could not open otherwise.
  node_.reset();

  auto node = start_node();
  ASSERT_TRUE(node) << node.error().message;
  const auto& cards = (*node)->servers().at(server_).cards;
  EXPECT_EQ(cards.count(member.public_key()), 1u);
  EXPECT_EQ(cards.count(stranger.public_key()), 0u);
  EXPECT_EQ(cards.count((*node)->device_public_key()), 1u);
}

// A server stored by an older version, or moved here, without our mailbox: the owner's device
// moves it to the configured one at start and keeps the key it made for it.
TEST_F(NodeStartTest, OwnedServerAdoptsTheConfiguredMailboxAtStart) {
  std::uint64_t id = 0;
  {
    auto store = Store::open(dir_.path() / "profile");
    ASSERT_TRUE(store);
    // This is the profile's own device key, so the node started below finds itself the owner of
    // the server signed with it.
    auto key = store->device_key(random_);
    ASSERT_TRUE(key);
    auto base =
        create_default(*key, default_profile(key->public_key()), "Old crew", 2, clock_, random_);
    ASSERT_TRUE(base) << base.error().message;
    id = base->policy.server_id;
    ASSERT_FALSE(base->policy.mailbox_url);
    ASSERT_TRUE(save_server(*store, *base, std::nullopt, false, clock_));
  }
  auto node = start_node();
  ASSERT_TRUE(node) << node.error().message;
  const SignedPolicy& adopted = (*node)->servers().at(id).policy;
  EXPECT_EQ(adopted.policy.mailbox_url, std::string(kTestMailbox));
  EXPECT_EQ(adopted.policy.revision, 2u);
  StoreOwnerKeys keys((*node)->store());
  EXPECT_TRUE(load_owner_key(keys, (*node)->device_key(), id).value());
  ASSERT_EQ((*node)->mailbox_status().count(id), 1u);
  // The new mailbox is in the policy at once, but no step has run yet and the registration is
  // still outstanding.
  EXPECT_TRUE((*node)->mailbox_status().at(id).registration_pending);
  auto stored = servers((*node)->store());
  ASSERT_TRUE(stored);
  // Compares the stored policy with the one in memory, so the adoption is known to have been
  // saved.
  EXPECT_EQ(stored->front(), adopted);
}

TEST_F(NodeStartTest, OwnedServerWithMailboxButNoKeyFailsAndKeepsItsPolicy) {
  start_owner();
  // A copy, since policy() returns a reference into the node and would follow any change.
  const SignedPolicy before = policy();
  // Leaves a policy that names a mailbox whose owner key is gone. Even an edit that does not touch
  // the mailbox must then fail and leave the policy as it was.
  ASSERT_TRUE(node_->store().delete_setting(setting_key::mail_owner(server_)));
  auto change = node_->change_server(server_, PolicyAction{PolicyAction::EditServer{"New", 3}});
  ASSERT_FALSE(change);
  EXPECT_EQ(change.error().message,
            "The private mailbox key is missing. Restore the owner profile from backup");
  EXPECT_EQ(policy(), before);
}

TEST(ServerStateTest, MemberNameTakesTheCardThenThePolicy) {
  ServerState state;
  const PeerDevice with_card(0x31);
  const PeerDevice without_card(0x32);
  // Both members get the same policy name, so a different result can only come from the card. A
  // key found in neither place yields "Former member".
  Member member;
  member.profile.display_name = "From the policy";
  state.policy.policy.members[with_card.public_key()] = member;
  state.policy.policy.members[without_card.public_key()] = member;
  SignedContactCard card = with_card.card(1, 5);
  card.card.profile.display_name = "From the card";
  state.cards[with_card.public_key()] = card;

  EXPECT_EQ(state.member_name(with_card.public_key()), "From the card");
  EXPECT_EQ(state.member_name(without_card.public_key()), "From the policy");
  EXPECT_EQ(state.member_name(PeerDevice(0x33).public_key()), "Former member");
  EXPECT_FALSE(state.find_member(PeerDevice(0x33).public_key()));
}

TEST(ServerStateTest, IdsStrictlyAscending) {
  // Sets one byte in each half of the id. {0, 9} before {1, 0} is ascending although its low half
  // is larger, and two equal ids fail because the order is strict.
  auto id = [](std::uint8_t first, std::uint8_t last) {
    Id16 value{};
    value[0] = first;
    value[15] = last;
    return value;
  };
  const struct {
    std::vector<Id16> ids;
    bool ascending;
  } cases[] = {
      {{}, true},
      {{id(1, 0)}, true},
      {{id(0, 9), id(1, 0)}, true},  // the high half decides first
      {{id(1, 1), id(1, 2)}, true},
      {{id(1, 2), id(1, 2)}, false},
      {{id(1, 0), id(0, 9)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_strictly_ascending(c.ids), c.ascending);
}

}  // namespace
}  // namespace qv::test
