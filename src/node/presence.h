// What a member may show of itself to another member: the presence filter.
//
// A presence names a voice channel and a stream. Whether a peer may learn them depends on both
// sides' rights in that channel: the viewer must be able to see it, and the member must be
// allowed to be there. The node applies the filter to every presence it receives, to its own
// before sending it, and again to every stored presence when a new policy arrives, so that a
// revoked right stops showing at once. The node's operations that announce and record
// presences are in presence.cpp beside it.
//
// Thread-safety: a pure function apart from the Clock it reads.
#pragma once

#include "platform/clock.h"
#include "crypto/public_key.h"
#include "model/control_packet.h"
#include "model/signed_policy.h"

namespace qv {

// The presence of `member` reduced to what `viewer` may see under `policy`: the voice channel
// only when it is a voice channel the viewer may view and the member may join; the stream only
// when the viewer may watch streams and the member may go live in the stream's channel.
Presence visible_media_presence(const SignedPolicy& policy, const PublicKey& viewer,
                                const PublicKey& member, Presence presence, Clock& clock);

}  // namespace qv
