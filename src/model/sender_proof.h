// The check a reader runs on an entry that came through a channel's mailbox.
//
// Such an entry may have been written under a newer policy revision than the reader holds, so
// it brings its author's proof (envelope_body.h): the owner-signed sender set of the channel
// and the path from the author's leaf to the set's root. The reader checks the owner's
// signature, that the set belongs to this channel's current mailbox key, that the path leads
// to the root, and that the proven bits allow the entry.
//
// Thread-safety: a pure function.
#pragma once

#include "platform/clock.h"
#include "model/envelope_body.h"
#include "model/entry.h"
#include "model/signed_policy.h"
#include "platform/result.h"

namespace qv {

// The longest path a sender set of at most 128 members can need.
inline constexpr std::size_t kMaxSenderPathLength = 7;

// Whether the proven bits include Moderate messages and events (the entry's moderator flag),
// or the sentence for the first failed check. The channel's record and credential come from
// the reader's own signed policy, since the policy's channels live in its records.
Result<bool> verify_sender_proof(const SenderProof& proof, const SignedPolicy& local,
                                 const Entry& entry, Clock& clock);

}  // namespace qv
