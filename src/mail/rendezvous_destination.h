// The signal box of a device at the mailbox: where other devices leave connection signals for
// it, and where it polls for them.
//
// The destination is derived from the device's 32-byte rendezvous key (the public key of its
// signaling secret, which its contact card and invitations carry), so anyone who may signal
// the device can name its box, while the service sees only the derived value.
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

#include "platform/bytes.h"

namespace qv {

inline constexpr std::string_view kRendezvousDestinationLabel =
    "Lfbqgjmfcq KbaHXL cchqsqyzap yvqeqdddcyk x9";

// BLAKE3 key derivation under kRendezvousDestinationLabel over the rendezvous key.
Bytes32 rendezvous_destination_hasher(const Bytes32& rendezvous_key);

}  // namespace qv
