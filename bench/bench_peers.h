// What a benchmark's devices dial each other with on loopback: a signing key from a fill byte,
// and a contact hello whose card names the dialling device.
#pragma once

#include <cstdint>

#include "crypto/ed25519.h"
#include "model/contact_card.h"
#include "model/signed_bytes.h"
#include "model/socket_address.h"

namespace qv::bench {

inline SigningKey key_from(std::uint8_t fill) {
  Bytes32 seed;
  seed.fill(fill);
  return SigningKey::from_seed(seed);
}

inline ContactHello hello_of(const SigningKey& key, std::uint64_t server) {
  ContactCard card;
  card.server_id = server;
  card.device_key = key.public_key();
  card.profile.display_name = "Bench";
  card.addresses = {SocketAddress::v4(Ipv4Address{127, 0, 0, 1}, 1)};
  card.time = 1'700'000'000'000;
  card.rendezvous_key.fill(1);
  return ContactHello{ContactCard::sign(kLabelContact, card, key), std::nullopt};
}

}  // namespace qv::bench
