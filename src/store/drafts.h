// The composer's unsent text per channel, kept until the message it became is in the log.
//
// One row per (server, channel) in the table `drafts`: the Draft record, and beside it the
// identifier of the entry made when the draft was last sent (its send attempt), indexed so
// that appending that entry to the log can remove the draft at once. Until then the text
// stays: when delivery fails or the program ends, the user finds the draft again. A draft
// whose attempt is already in the log is delivered; it is neither stored again nor loaded.
//
// Whether an attempt is in the log is asked of the log by identifier alone. When that lookup
// fails, the draft counts as not delivered: keeping text the user may still want is the safe
// side of the mistake.
//
// Thread-safety: as the Store (store.h), one thread at a time. Neither opens a transaction.
// A save commits with a flush to the disk, so the composer calls it only when something
// changed.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "model/draft.h"
#include "platform/result.h"
#include "store/store.h"

namespace qv {

// (server, channel).
using DraftKey = std::pair<std::uint64_t, std::uint64_t>;

// Replaces the draft of (server, channel). An empty draft (Draft::is_empty) or a delivered one
// removes the row instead. A text longer than a message may be fails with "Draft too long"
// and leaves the stored draft as it was.
Status save_draft(Store& store, std::uint64_t server, std::uint64_t channel, const Draft& draft);

// Every stored draft that is not yet delivered. The first row that does not decode fails the
// whole call.
Result<std::map<DraftKey, Draft>> drafts(Store& store);

}  // namespace qv
