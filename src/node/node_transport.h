// NodeTransport: what the node needs of the endpoint that carries its links.
//
// The node starts one transport when it starts and keeps it until it is dropped. Everything the
// transport learns (a link up, a packet, a link closed, a dial that failed) reaches the node as
// a NetEvent through the transport's event queue, which the node drains on its tick; the node
// reaches the transport only through this handle and the links' own queues. The program starts
// the QUIC endpoint behind it (native_transport.h); tests may start one that stays in the
// process.
//
// Thread-safety: the node calls these from the thread that holds its lock; an implementation
// runs its own work on its own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/public_key.h"
#include "crypto/random.h"
#include "model/contact_card.h"
#include "model/socket_address.h"
#include "net/net_event.h"
#include "platform/result.h"

namespace qv {

// What opening a browser session says on a transport that has none to offer.
inline constexpr std::string_view kBrowserServiceUnavailable =
    "Browser connection service unavailable. Try again shortly.";

class NodeTransport {
 public:
  virtual ~NodeTransport() = default;

  // The UDP port the transport is bound to.
  virtual std::uint16_t port() const = 0;

  // The device's addresses as the transport sees them now, ready to publish on cards.
  virtual std::vector<SocketAddress> local_addresses() = 0;

  // The node's end of the event queue; the node is its one consumer.
  virtual NetEventReceiver& events() = 0;

  // Starts one dial of `peer` for `server` on `addresses`, introducing ourselves with `own`.
  // Returns at once; the outcome arrives as a LinkUp or a DialFailed event.
  virtual void dial(const PublicKey& peer, std::vector<SocketAddress> addresses,
                    std::uint64_t server, ContactHello own) = 0;

  // The peers whose voice datagrams the node has a use for now, replacing the last list; the
  // transport drops every other datagram before it reaches the event queue, and those of a
  // wanted peer beyond a fixed rate per link.
  virtual void want_datagrams_from(std::vector<PublicKey> peers) = 0;

  // Opens a browser member's session answering `offer` (its SDP) for the call `link_id`, whose
  // link carries that identifier. The answer arrives as BrowserAnswer, the link as LinkUp once
  // the data channel opens, and the session's end as BrowserFailed. Returns the session's alive
  // flag, which the node clears to end it; a transport without browser sessions refuses.
  virtual Result<std::shared_ptr<std::atomic<bool>>> open_browser_session(
      std::uint64_t link_id, const PublicKey& peer, std::uint64_t server,
      std::optional<ContactHello> hello, std::optional<std::string> offer) {
    (void)link_id, (void)peer, (void)server, (void)hello, (void)offer;
    return fail(std::string(kBrowserServiceUnavailable));
  }

  // Ends every link and stops the transport's tasks. Called once, before the node lets go of
  // the transport; nothing reaches the event queue afterwards.
  virtual void shutdown() = 0;
};

// Starts a transport for the device `identity` bound to `port` (0: any free port), drawing its
// randomness from `random`, which outlives it. Fails with the reason the bind or start failed,
// leaving nothing running.
using TransportStarter = std::function<Result<std::unique_ptr<NodeTransport>>(
    const SigningKey& identity, std::uint16_t port, RandomSource& random)>;

}  // namespace qv
