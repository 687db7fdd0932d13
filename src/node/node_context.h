// NodeContext: what every part of the node reaches the device through.
//
// The node owns everything named here and gives each part this one context when it builds it;
// a part keeps no other reference into the node. What another part owns, a part reaches only
// through that part's public interface, which the node hands it beside the context:
//
//   store                  the profile's database
//   transport              the endpoint, for dials; packets go on the links' own queues
//   links                  the peer links by identifier (link_table.h)
//   servers                the live state of every server of the profile (server_state.h)
//   clock, random          the node's time and randomness, the same for every part
//   notices                the texts waiting for the user (notices.h)
//   device_key, signaling  the device's identity, and the secret of its rendezvous key
//   mailbox_base_url       the mailbox service this device is configured with
//   change_counter         what the views compare to see that something they show changed
//
// Thread-safety: none; every part runs behind the client's lock, as the node does.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/constant_time.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "node/link_table.h"
#include "node/node_transport.h"
#include "node/notices.h"
#include "node/server_state.h"
#include "platform/clock.h"
#include "platform/result.h"
#include "store/store.h"

namespace qv {

struct NodeContext {
  Store& store;
  NodeTransport& transport;
  LinkTable& links;
  ServerMap& servers;
  Clock& clock;
  RandomSource& random;
  NoticeRing& notices;
  const SigningKey& device_key;
  const X25519KeyPair& signaling;
  const std::string& mailbox_base_url;
  std::uint64_t& change_counter;

  const PublicKey& device_public_key() const { return device_key.public_key(); }

  bool is_owner(const ServerState& server) const {
    return constant_time_equal(server.owner().bytes, device_public_key().bytes);
  }

  // The server's state, or "Server not found".
  Result<ServerState*> server_state(std::uint64_t server) const {
    const auto found = servers.find(server);
    if (found == servers.end()) return fail("Server not found");
    return &found->second;
  }

  void note_change() { ++change_counter; }
};

}  // namespace qv
