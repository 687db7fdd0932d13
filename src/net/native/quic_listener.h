// QuicListener: the QUIC side of one UDP socket, shared by every connection on it.
//
// A device listens and dials from the same socket, so that the address in its contact card
// is the one its peers see. The listener keeps a table from connection ID to connection:
// each received datagram goes to the connection its destination ID names, and a client's
// first Initial packet for an unknown ID starts a new accepted connection. While
// `max_incoming` accepted connections are held (not yet released), further callers are
// refused with CONNECTION_REFUSED at once, without any handshake.
//
// The listener owns its connections. The caller drives each one it was given (poll_send,
// deadline, poll_event) and releases it when done; a released connection stays with the
// listener until its closing period is over, answering late packets with its close, and
// goes out through the listener's own poll_send.
//
// Thread-safety: none; one strand owns the listener and all its connections.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/public_key.h"
#include "crypto/random.h"
#include "net/native/quic_connection.h"
#include "net/native/tls_identity.h"
#include "net/native/udp_address.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

class QuicListener final : private QuicConnectionIdTable {
 public:
  // The longest connection ID QUIC allows.
  static constexpr std::size_t kMaxIdBytes = 20;

  // What a received datagram led to.
  struct Delivery {
    QuicConnection* connection = nullptr;  // the connection it was for; nullptr when dropped,
                                           // refused, or for a released connection
    bool accepted = false;                 // the connection is new, started by this datagram
  };

  // `local` is the socket's bound address; `random` must outlive the listener.
  QuicListener(std::shared_ptr<const TlsIdentity> identity, const UdpAddress& local,
               RandomSource& random, QuicOptions options = {},
               std::size_t max_incoming = kMaxIncomingConnections);
  ~QuicListener() override;
  QuicListener(const QuicListener&) = delete;
  QuicListener& operator=(const QuicListener&) = delete;

  Delivery on_datagram(ByteSpan datagram, const UdpAddress& from, QuicInstant now);

  // Dials from this socket; see QuicConnection::connect.
  Result<QuicConnection*> connect(const PublicKey& expected_peer, const UdpAddress& remote,
                                  QuicInstant now);

  // Packets the listener sends itself: refusals, and the closes of released connections.
  QuicPacket poll_send(std::span<std::uint8_t> buffer, QuicInstant now);
  // When on_timeout is next due for released connections; QuicInstant::max() when never.
  QuicInstant deadline() const;
  void on_timeout(QuicInstant now);

  // The caller is done with `connection` (closing it first, code 0, if it is still open); an
  // accepted one stops counting against max_incoming at once.
  void release(QuicConnection* connection, QuicInstant now);

  // Accepted connections not yet released.
  std::size_t incoming_count() const { return incoming_; }

 private:
  struct Held {
    std::unique_ptr<QuicConnection> connection;
    bool incoming = false;
    bool released = false;
  };

  void add_connection_id(ByteSpan id, QuicConnection& connection) override;
  void remove_connection_id(ByteSpan id, QuicConnection& connection) override;
  void refuse(ByteSpan initial_packet, const UdpAddress& from);
  QuicConnection* adopt(std::unique_ptr<QuicConnection> connection, bool incoming);

  // A connection ID as a routing key, without an allocation per packet.
  struct IdKey {
    std::array<std::uint8_t, kMaxIdBytes> bytes{};
    std::uint8_t size = 0;
    friend bool operator==(const IdKey&, const IdKey&) = default;
  };
  struct IdKeyHash {
    std::size_t operator()(const IdKey& key) const;
  };
  static IdKey key(ByteSpan id);

  std::shared_ptr<const TlsIdentity> identity_;
  UdpAddress local_;
  RandomSource& random_;
  QuicOptions options_;
  std::size_t max_incoming_;
  std::size_t incoming_ = 0;

  std::unordered_map<IdKey, QuicConnection*, IdKeyHash> routes_;
  std::unordered_map<QuicConnection*, Held> held_;
  std::vector<QuicConnection*> released_;
  std::deque<std::pair<Bytes, UdpAddress>> refusals_;
};

}  // namespace qv
