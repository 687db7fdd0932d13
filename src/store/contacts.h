// The contact cards of a server's member devices, as this profile last received them.
//
// One row per (server, device key) in the table `contacts`, holding the card in its signed
// form (the card's fields, then its 64-byte signature). A newer card of the same device
// replaces the older one.
//
// Rows written by older versions may hold a legacy card, signed without a rendezvous key.
// Such a row is read only if its signature holds, and comes back as a current card with an
// all-zero rendezvous key, which is how the rest of the program recognises a legacy card. A
// current card's signature and the device's membership are not checked here: the node runs
// ContactCard::verify on every card it uses.
//
// Thread-safety: as the Store (store.h), one thread at a time. Neither opens a transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "model/contact_card.h"
#include "platform/result.h"
#include "store/store.h"

namespace qv {

// Stores `card` under its server and device key, replacing that device's earlier card.
Status save_contact(Store& store, const SignedContactCard& card);

// Every stored card of `server`, in the order the database returns them. The first row that
// decodes in neither form fails the whole call with the legacy form's decoding error, and a
// legacy card whose signature fails fails it with the signature error.
Result<std::vector<SignedContactCard>> contacts(Store& store, std::uint64_t server);

}  // namespace qv
