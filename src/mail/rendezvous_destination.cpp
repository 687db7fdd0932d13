/*
 * Maps a rendezvous key to its box value in one deterministic hash.
 */
#include "mail/rendezvous_destination.h"

#include "crypto/hash.h"

namespace qv {

Bytes32 rendezvous_destination_hasher(const Bytes32& rendezvous_key) {
  return blake3_derive_key(kRendezvousDestinationLabel, rendezvous_key);
}

}  // namespace qv
