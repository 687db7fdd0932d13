// Whether an entry may enter a channel's log: the check made before the store takes a received
// or local entry and before this device sends one it made; and the check of a page of history
// received from a peer.
//
// The channels of a server are not part of its Policy: they travel one per record in the
// signed policy. authorize_entry therefore takes the channel as a separate argument: the
// caller looks up the entry's channel_id in the signed policy it holds
// (SignedPolicy::channel_record) and passes that record's channel, or null when there is
// none:
//   const ChannelRecord* record = signed_policy.channel_record(entry.channel_id);
//   authorize_entry(entry, signed_policy.policy, record ? &record->channel : nullptr);
// The function checks again that the channel given is the entry's, so a lookup mistake cannot
// lend one channel's permissions to another. Any other check that needs "the policy and the
// entry's channel" takes the same pair.
//
// Thread-safety: pure functions over shared references; the caller keeps the policy and the
// channel from changing during a call. The clock is safe from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <span>

#include "platform/clock.h"
#include "model/community.h"
#include "model/entry.h"
#include "platform/result.h"

namespace qv {

// In this order, the first failure returned:
//   1. the entry's server is the policy's, and its revision is from 1 to the policy's (an entry
//      signed under an older revision stays good): "Wrong server or policy revision";
//   2. `channel` is the entry's channel (not null, same id): "Unknown channel";
//   3. it is a text channel: "Choose a text channel first";
//   4. Entry::validate, whose error is returned unchanged;
//   5. the author holds the bits it needs in the channel at the clock's time (Policy::can):
//      "You don’t have permission in this channel".
Status authorize_entry(const Entry& entry, const Policy& policy, const Channel* channel,
                       Clock& clock);

// Walks a page of history in order: each entry must be of `server_id` and `channel_id`, and its
// identifier must not be in `seen` yet; it is then added. The first entry that fails ends the
// walk with false (the identifiers of the entries before it stay in `seen`); true when all
// pass, also for an empty page.
bool entries_in_channel_unique(std::span<const Entry> entries, std::uint64_t server_id,
                               std::uint64_t channel_id, std::set<Id16>& seen);

}  // namespace qv
