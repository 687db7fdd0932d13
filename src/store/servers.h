// The servers this profile belongs to, each kept as its latest signed policy.
//
// One row per server in the table `spaces`: the server identifier (with the same bits as a
// signed integer, rows.h) and the record encoding of its SignedPolicy. Saving a server's policy
// may also spend one use of an invitation (the owner admitting a member by it) and prune what
// is stored for channels that left the policy; deleting a server removes everything the
// profile keeps for it. Both run as one transaction: when any step fails, the database is left
// as it was.
//
// Nothing here checks a policy's signatures or revision. The node accepts a policy (with
// SignedPolicy::verify) before it saves it.
//
// Thread-safety: as the Store (store.h), one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "model/signed_policy.h"
#include "platform/bytes.h"
#include "platform/result.h"
#include "store/store.h"

namespace qv {

// Stores `signed_policy` as its server's current policy and removes the server's "approve-"
// setting. With `invite_secret`, one use of that server's invitation with that token is spent
// first; an invitation that is missing, expired at the clock's now or used up fails the whole
// save with kInviteUnusable (invites.h). With `prune`, every channel of the server that has
// rows in the log, the awaiting entries or the drafts but no record in `signed_policy` loses
// its posts, log, read mark, awaiting entries, mailbox copies and drafts. The server's cached
// log summaries are dropped even when the save fails.
Status save_server(Store& store, const SignedPolicy& signed_policy,
                   const std::optional<Bytes24>& invite_secret, bool prune, Clock& clock);

// Removes everything stored for `server`: its contacts, invitations, log, posts, read marks,
// awaiting entries, mailbox copies, drafts and policy, and its settings "mail-owner-",
// "layout-" and "approve-". Attachment files stay: they are named by their content, and
// another server's messages may offer the same file.
Status delete_server(Store& store, std::uint64_t server);

// Every stored server's policy, in ascending order of the stored identifier, which compares
// as a signed number: identifiers of 2^63 and above come first. The first policy that does not
// decode fails the whole call.
Result<std::vector<SignedPolicy>> servers(Store& store);

}  // namespace qv
