// NativeNet: the device's QUIC endpoint, and the node's way into it.
//
// One UDP socket bound to 0.0.0.0 on the device's port (and one on [::] when the host has
// IPv6), under the device's Ed25519 identity, serves every native connection: callers it
// accepts (each checked by its first frame, the caller's ContactHello) and devices it dials.
// Every connection lives on one strand of the transport runtime; the node never touches
// them. It learns what happened by draining events(), and it talks to a peer through the
// PeerLink that a LinkUp event hands it: control packets and video frames go through the
// link's queues, and a voice packet goes straight onto the strand as one datagram (voice has
// no queue on a native link, since a voice packet that has to wait is better lost).
//
//   start             binds (the stored port, else any), starts accepting
//   dial_peer         starts one dial; the outcome arrives as LinkUp or DialFailed
//   local_addresses   what this device advertises in its cards and invitations
//   ~NativeNet        closes every connection, stops the runtime; no event after it
//
// Thread-safety: start, dial_peer, local_addresses and port may be called from any thread but
// the runtime's own; events() is the node's alone (one consumer). The destructor must not run
// on a runtime thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/public_key.h"
#include "crypto/random.h"
#include "model/contact_card.h"
#include "model/socket_address.h"
#include "net/native/local_addresses.h"
#include "net/native/quic_limits.h"
#include "net/net_event.h"
#include "platform/result.h"

namespace qv {

class Runtime;

// How long a caller has, from its first packet, to prove its key and send its introduction.
inline constexpr std::chrono::milliseconds kContactCheckTimeout{9'000};
// How long a dial has for everything up to its introduction being written.
inline constexpr std::chrono::milliseconds kDialTimeout{9'000};
// How long a link the node dropped waits for the peer to take the end of its control stream.
inline constexpr std::chrono::milliseconds kControlFinWait{750};
// How long one incoming video stream may take, from its opening to its end.
inline constexpr std::chrono::milliseconds kVideoStreamTimeout{5'000};

// The most bytes of one incoming video frame, and of one voice datagram that is read.
inline constexpr std::size_t kMaxVideoFrameBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxVoiceDatagramBytes = 1200;

inline constexpr std::string_view kNoIpv4Socket = "No IPv4 socket";
inline constexpr std::string_view kWrongContact = "Wrong contact";
inline constexpr std::string_view kConnectionFailedPrefix = "Connection failed: ";
inline constexpr std::string_view kDialTimedOut =
    "Could not reach the other device. Check that it's online and the UDP address is reachable.";

// The limits above, as one endpoint uses them. The program keeps the defaults; tests shorten
// the waits so that a silent caller need not be watched for nine seconds.
struct NativeNetOptions {
  std::chrono::milliseconds contact_timeout = kContactCheckTimeout;
  std::chrono::milliseconds dial_timeout = kDialTimeout;
  std::chrono::milliseconds fin_wait = kControlFinWait;
  std::chrono::milliseconds video_stream_timeout = kVideoStreamTimeout;
  std::size_t max_incoming = kMaxIncomingConnections;
  // Hands runs of packets to the kernel as one segmented send where it offers UDP
  // segmentation offload; false sends every packet on its own (tests check that path).
  bool udp_segmentation = true;
};

class NativeNet {
 public:
  // Binds the endpoint under `identity`: on 0.0.0.0:`port`, or on any free port when `port`
  // is 0. Fails with the system's bind error, or kNoIpv4Socket, leaving nothing running.
  // `random` draws link ids and QUIC's own randomness, and must outlive the endpoint.
  static Result<std::unique_ptr<NativeNet>> start(const SigningKey& identity, std::uint16_t port,
                                                  RandomSource& random,
                                                  const NativeNetOptions& options = {});

  ~NativeNet();
  NativeNet(const NativeNet&) = delete;
  NativeNet& operator=(const NativeNet&) = delete;

  // The UDP port the endpoint listens on.
  std::uint16_t port() const { return port_; }

  // The node's end of the event queue (kNetEventQueueCapacity events).
  NetEventReceiver& events() { return events_; }

  // Dials `peer` on `addresses` (at least one; all at once, the first to answer is used; an
  // IPv6 one only when the host has IPv6) for `server`, introducing ourselves with `own`
  // (our signed card for that server; a dial carries no invitation secret unless the node
  // puts one in). Returns at once. On success the node gets LinkUp without a hello, and
  // Closed when the connection ends; on failure one DialFailed with kDialTimedOut, or
  // kConnectionFailedPrefix and the reason. A dial still running when the endpoint closes
  // ends without an event.
  void dial_peer(const PublicKey& peer, std::vector<SocketAddress> addresses,
                 std::uint64_t server, ContactHello own);

  // From now on only voice datagrams from these peers reach the node (datagram_gate.h), each
  // link's at most kMaxDatagramsPerSecond; none until the first call. Safe from any thread.
  void want_datagrams_from(std::vector<PublicKey> peers);

  // At most kMaxLocalAddresses of this device's interface addresses, each with the port of
  // our socket of its family, sorted; 127.0.0.1 with port() when none is usable
  // (select_local_addresses).
  std::vector<SocketAddress> local_addresses() const;

  // What a browser session opened beside the endpoint runs on and reports to: the runtime,
  // the node's event queue and the endpoint's randomness.
  asio::any_io_executor executor();
  NetEventSender event_sender() const;
  RandomSource& random() const;

 private:
  class Core;
  NativeNet() = default;

  // The destructor closes the core, stops the runtime, and only then lets the core go, so
  // no handler of the runtime can outlive what it works on.
  std::shared_ptr<Core> core_;
  std::unique_ptr<Runtime> runtime_;
  NetEventReceiver events_;
  std::uint16_t port_ = 0;
};

}  // namespace qv
