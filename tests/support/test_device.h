// TestDevice: one device of a multi-device test, for real.
//
// Each device is a real profile in a temporary folder with a real store, and a real QUIC
// endpoint bound to a free port. What it advertises (cards, invitations) is 127.0.0.1 and its
// port only, so no test ever sends traffic anywhere but loopback. The node's clock can be
// injected; the endpoint keeps real time, since QUIC's own timers cannot be faked. Browser
// members' sessions open on the endpoint's runtime, bound to 127.0.0.1.
//
// Tests drive the devices from their own thread: each step() is one node tick, and run_until()
// ticks a group of devices until a condition holds or a deadline passes. There is no worker
// thread, so what a test reads between ticks is stable. Each device counts the ChannelPackets
// that arrive at its transport, before its node sees them, so tests can tell how often an entry
// was sent.
//
//   auto owner = TestDevice::open();
//   auto member = TestDevice::open();
//   std::uint64_t server = owner->create_server("Crew");
//   owner->admit(*member, server);           // as if the member had joined
//   member->dial(*owner, server);
//   ASSERT_TRUE(run_until({owner.get(), member.get()}, [&] { return ...; }));
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "node/node.h"
#include "support/temp_dir.h"

namespace qv::test {

// Loopback, on a port nothing listens on: a device left without a test mailbox finds it
// unreachable, and never reaches another host.
inline constexpr std::string_view kHarnessMailbox = "https://127.0.0.1:1/mail";

struct TestDeviceOptions {
  Clock* clock = nullptr;  // the system clock when null; must outlive the device
  // A TestMailbox's base address and its authority's certificate, to use that service.
  std::string mailbox_base_url = std::string(kHarnessMailbox);
  std::string mailbox_ca_pem;
};

// What arrived at a device's transport, counted before the node sees it.
struct ArrivalTally {
  std::map<Id16, std::size_t> channel_packets;  // ChannelPackets per entry identifier
};

class TestDevice {
 public:
  // A fresh profile, started. Fails with the node's start error.
  static Result<std::unique_ptr<TestDevice>> open(TestDeviceOptions options = {});

  ~TestDevice();
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  Node& node() { return *node_; }
  const PublicKey& key() const { return node_->device_public_key(); }
  const std::filesystem::path& folder() const { return folder_; }

  // Stops the node (closing its endpoint and freeing the profile) and starts it again on the
  // same profile.
  Status restart();
  // Stops the node for good, closing its endpoint and freeing the profile for another process;
  // only folder() may be used after.
  void stop() { node_.reset(); }

  void step() { node_->step(); }

  // A server owned by this device. Fails the calling test on error.
  std::uint64_t create_server(std::string name);

  // Makes `member` a member of this device's `server` as an admission would: the owner signs
  // the next policy, and the member's profile gets that policy and the owner's card stored
  // (the member is restarted for that, since a running node takes servers only by joining).
  void admit(TestDevice& member, std::uint64_t server);

  // Dials `other` for `server` on its advertised addresses, introducing ourselves with our card.
  void dial(TestDevice& other, std::uint64_t server);

  // Whether a confirmed link of `server` to `peer` is open.
  bool linked_to(const TestDevice& peer, std::uint64_t server) const;
  // Links of `server` to `peer` in any state: more than one means a doubled link.
  std::size_t links_to(const TestDevice& peer, std::uint64_t server) const;
  // Drops the links of `server` between this device and `peer` at both ends.
  void cut_link(TestDevice& peer, std::uint64_t server);

  // ChannelPackets carrying `entry` that arrived at this device's transport.
  std::size_t channel_packets_received(const Id16& entry) const;

 private:
  TestDevice() = default;
  Status start_node();

  TempDir dir_;
  std::filesystem::path folder_;
  TestDeviceOptions options_;
  std::unique_ptr<Node> node_;
  std::shared_ptr<ArrivalTally> tally_ = std::make_shared<ArrivalTally>();
};

// The real QUIC endpoint, advertising 127.0.0.1 only, for nodes started outside TestDevice.
TransportStarter loopback_transport();

// Ticks every device, in turn, until `done` holds (true) or `deadline` has passed (false).
bool run_until(std::initializer_list<TestDevice*> devices, const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace qv::test
