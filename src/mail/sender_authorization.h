// authorize_sender: the proof a sender puts in an envelope that the server's owner lets it
// post in the channel.
//
// A reader may hold an older policy than the sender, so the envelope carries what the owner
// signed for the sender's revision: the channel's sender set (its Merkle root over every
// member's leaf) and the path from the sender's own leaf up to that root, with the permission
// bits and time-out end the leaf binds. The reader checks it with verify_sender_proof.
//
// The sender checks its own side first: a sender set that belongs to another revision, server
// or channel, or whose root is not the one this device computes from its policy, would only
// be refused by every reader, so the post is refused here ("The server changed. Send again")
// while the user can still send it again under the new policy.
//
// Thread-safety: a pure function.
#pragma once

#include "model/channel_credential.h"
#include "model/entry.h"
#include "model/envelope_body.h"
#include "model/signed_policy.h"
#include "platform/result.h"

namespace qv {

// The proof for the entry's author. `keys` is the channel's credential in `signed_policy`,
// the device's own copy. Errors: "Unknown channel", "Unknown sender", "Missing sender
// authorization" (the credential holds no sender set), "The server changed. Send again".
Result<SenderProof> authorize_sender(const ChannelCredential& keys,
                                     const SignedPolicy& signed_policy, const Entry& entry);

}  // namespace qv
