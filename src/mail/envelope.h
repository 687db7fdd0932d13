// Envelopes: channel entries sealed for a channel's mailbox box, and opened again.
//
// Everything about a box comes from the channel's credential and one epoch of it: the epoch
// key gives the box access key (which names the box to the service and is the envelope's
// associated data) and the envelope key. The service sees box access keys and envelopes only;
// the envelope keys never leave the members' devices.
//
// Layout of an envelope, 44 to 20,480 bytes:
//   0    4     epoch, u32 big-endian
//   4    24    nonce, random
//   28   rest  XChaCha20-Poly1305 of the envelope body (envelope_body.h: the signed entry and
//              the sender's proof), its 16-byte tag last; associated data: the box access key
//
// The epoch travels in clear so a reader knows which key to derive; changing it changes every
// key derived from it, so the tag still fails.
//
// Thread-safety: pure functions (sealing draws its nonce from the RandomSource it is given).
#pragma once

#include <cstddef>
#include <string_view>

#include "crypto/random.h"
#include "crypto/secret_buffer.h"
#include "model/channel_credential.h"
#include "model/entry.h"
#include "model/envelope_body.h"
#include "model/mailbox_messages.h"
#include "model/signed_policy.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kEnvelopeEncryptionLabel = "quorveline mailbox envelope v1";
inline constexpr std::size_t kMinEnvelopeBytes = 44;  // epoch, nonce and the tag alone
inline constexpr std::size_t kMaxEnvelopeBytes = 20'480;

// BLAKE3 key derivation under kEnvelopeEncryptionLabel over an epoch key.
SecretArray<32> derive_envelope_key(const SecretArray<32>& epoch_key);

// Seals a channel entry of this device for the channel's current epoch: only the kinds the
// mailbox carries ("Only channel messages use the mailbox", checked before any key is
// derived), with the sender's proof (sender_authorization.h). The result is the post for the
// channel's box. `keys` is the channel's credential in the local signed policy.
Result<MailRequest::PostCopy> seal_channel_message(const ChannelCredential& keys,
                                                   const SignedPolicy& signed_policy,
                                                   const Entry& entry, RandomSource& random);

// The sealing step alone, for an entry and proof already at hand (a stored copy sealed again
// under newer keys). Errors: the credential's, "Could not encrypt message", "Message too long
// for mailbox".
Result<MailRequest::PostCopy> seal_envelope(const ChannelCredential& keys, const Entry& entry,
                                            const SenderProof& proof, RandomSource& random);

// The entry and proof inside an envelope of the channel. Errors, in the order checked: "Bad
// envelope" (size), the credential's for an epoch it does not reach ("Reconnect to update
// channel keys" for a later one), "Authentication failed", the codec's, "Unexpected envelope"
// (a kind the mailbox does not carry), the entry's signature. Whether the author may post is
// for the caller to check (sender_proof.h, or its own policy).
Result<EnvelopeBody> open_envelope(const ChannelCredential& keys, ByteSpan envelope);

}  // namespace qv
