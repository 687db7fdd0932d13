// Real QUIC between listeners on real UDP sockets on 127.0.0.1, driven from the test's thread.
//
// Each Device is one socket and one QuicListener, as a running program has. A Loopback runs
// all of them: it reads the sockets, wakes connections at their deadlines, sends what they
// produce and records what they report, reading every stream as data arrives unless a device
// is told to hold off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "net/native/quic_connection.h"
#include "net/native/quic_listener.h"
#include "net/native/udp_address.h"

namespace qv::test {

// Everything one connection reported.
struct Seen {
  bool connected = false;
  std::optional<QuicCloseReason> closed;
  std::vector<StreamId> opened;
  std::map<StreamId, Bytes> received;  // bytes read so far, per stream
  std::set<StreamId> finished;         // streams read to their end
  std::set<StreamId> acked;
  std::vector<Bytes> datagrams;
  int credit_events = 0;
  std::set<StreamId> to_read;  // readable, not yet read
};

class Device {
 public:
  explicit Device(const SigningKey& key, QuicOptions options = {},
                  std::size_t max_incoming = kMaxIncomingConnections);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const PublicKey& key() const { return key_; }
  const UdpAddress& address() const { return address_; }
  QuicListener& listener() { return *listener_; }

  QuicConnection* dial(const Device& peer);
  QuicConnection* dial(const PublicKey& expected, const UdpAddress& address);
  void release(QuicConnection* connection);

  Seen& seen(QuicConnection* connection) { return seen_[connection]; }
  const std::vector<QuicConnection*>& accepted() const { return accepted_; }

  // While false, arriving stream data is left unread, so its flow-control window stays shut.
  bool read_streams = true;

 private:
  friend class Loopback;

  void receive(QuicInstant now);
  void service(QuicInstant now);
  void drain(QuicConnection* connection);
  void send(const QuicPacket& packet, const std::uint8_t* data);
  QuicInstant deadline() const;

  PublicKey key_;
  int socket_ = -1;
  UdpAddress address_;
  std::unique_ptr<QuicListener> listener_;
  std::vector<QuicConnection*> live_;  // driven here until released
  std::vector<QuicConnection*> accepted_;
  std::map<QuicConnection*, Seen> seen_;
};

class Loopback {
 public:
  explicit Loopback(std::vector<Device*> devices) : devices_(std::move(devices)) {}

  // Runs every device until `done` holds or `limit` passes; `each_turn` runs between turns
  // (a sender's pump). Returns whether `done` held.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(5),
                 const std::function<void()>& each_turn = {});

 private:
  std::vector<Device*> devices_;
};

}  // namespace qv::test
