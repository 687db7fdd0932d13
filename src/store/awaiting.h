// Entries from the mailbox that wait for this device's copy of their server's policy to catch
// up.
//
// An entry fetched from the mailbox may have been signed under a policy revision newer than
// the one this device holds, and without a sender proof it cannot be judged until that
// revision arrives. It is parked in the table `awaiting` under its identifier, with its
// server, channel and the revision it names; the mailbox work asks for the ones the current
// revision has reached, handles them and deletes each one it has handled.
//
// Revisions are unsigned, but SQLite compares signed integers: a revision of 2^63 or more
// (which no policy reaches; only a forged entry names one) is stored as the largest signed
// value, so that it sorts after every revision a policy can reach and never comes due.
//
// Thread-safety: as the Store (store.h), one thread at a time. None of these opens a
// transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/entry.h"
#include "platform/bytes.h"
#include "platform/result.h"
#include "store/store.h"

namespace qv {

// How many entries awaiting_up_to hands out at once.
inline constexpr std::size_t kAwaitingBatch = 24;

// Parks `entry`. An entry already parked under the same identifier stays as it is.
Status add_awaiting(Store& store, const Entry& entry);

// The parked entries of `server` that name a revision of at most `revision`, lowest revision
// first, at most kAwaitingBatch of them. The first row that does not decode fails the whole
// call.
Result<std::vector<Entry>> awaiting_up_to(Store& store, std::uint64_t server,
                                          std::uint64_t revision);

// Removes the parked entry `id`; one that is not there is no error.
Status delete_awaiting(Store& store, const Id16& id);

// How many entries of `server` are parked.
Result<std::uint64_t> count_awaiting(Store& store, std::uint64_t server);

}  // namespace qv
