// management_token: the request with which a server's owner registers the server's boxes at
// the mailbox, or replaces them.
//
// The token tells the service that two registrations come from the same owner, without the
// service learning who that is: it is derived from the owner device's identity seed, the
// server's identifier and the mailbox's base address, so each server gets its own token at
// each mailbox and none can be worked back to the device key. Only the owner's device can make
// it, and it never leaves for anywhere but that mailbox.
//
// With it go one pair per channel record that carries a mailbox credential, in the records'
// order: the record's mailbox seed and the verifier of its current epoch's box access key.
// The service files posts under those verifiers; the policy revision orders registrations.
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

#include "crypto/ed25519.h"
#include "model/mailbox_messages.h"
#include "model/signed_policy.h"
#include "platform/result.h"

namespace qv {

inline constexpr std::string_view kMailboxManagementLabel = "quorveline mailbox management v2";

// The registration of the policy's boxes at the mailbox `base_url`, with the policy's revision.
// The first credential error ends it.
Result<MailRequest::Manage> management_token(const SigningKey& device_key,
                                             const SignedPolicy& signed_policy,
                                             std::string_view base_url);

}  // namespace qv
