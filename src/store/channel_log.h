// The channel logs and the posts rebuilt from them.
//
// Every text channel is an append-only log of signed entries (table `log`): messages and events,
// and the changes that name one of them by its identifier (edits, removals, reactions, pins,
// event edits, answers). Beside the log the store keeps each message and event in its current
// form (table `posts`), rebuilt from its root entry and all of its changes whenever an entry of
// that post is appended, so that pages, search and the calendar never replay a log.
//
// Changes may arrive before the post they name. A change of a post that is already stored must
// pass the change rules (kChangeNotPermitted otherwise); one whose post is not stored yet is
// kept unchecked, and the same rules decide whether it takes effect once the post arrives. A
// rebuild applies the changes in the order of their own times, equal times by identifier, so
// the same set of entries gives the same posts whatever order it arrived in.
//
// The channels of a server live in its SignedPolicy, one record each, not in its Policy: the
// operations that authorize entries take the signed policy and look the entry's channel up in
// it (authorize_entry, SignedPolicy::channel_record).
//
// Each channel's log summary, which peers compare to see whether their copies agree, is cached
// in the Store (store.h) with the channel's identifiers, so that an append never makes the next
// summary read the whole channel again.
//
// Thread-safety: as the Store, one thread at a time. apply_entries and append_entry_with_copy
// (and the appends built on it) run their own transaction; every other operation runs in
// whatever transaction the caller has open, or none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "model/entry.h"
#include "model/envelope_body.h"
#include "model/post.h"
#include "model/signed_policy.h"
#include "platform/bytes.h"
#include "platform/result.h"
#include "store/mail_copies.h"
#include "store/store.h"

namespace qv {

inline constexpr std::string_view kChangeNotPermitted = "This change is not permitted";
inline constexpr std::string_view kMismatchedMailCopy = "Mismatched mailbox copy";
inline constexpr std::string_view kLogSummaryContext = "Quorveline log summary v1";

// --- The change rules. ---

// The post an entry changes; none for a message or an event, which are posts of their own.
std::optional<Id16> entry_target(const Entry& entry);

// The post a message or an event starts as: nothing changed yet. None for any other entry.
std::optional<Post> post_from_entry(const Entry& root);

// Whether `change` may be stored against `post`, already stored: the same channel, and the
// rule of the change's kind with the given moderator flag.
bool change_permitted(const Post& post, const Entry& change, bool moderator);

// Applies `change`, made by an author with or without the moderator flag, when its rule lets
// it; does nothing to a removed post or one of another channel.
void apply_change(Post& post, const Entry& change, bool moderator);

// --- Appending. ---

// Checks the change rules, appends the entry's row with the moderator flag, deletes the draft
// whose send attempt this entry is, and rebuilds the post. Opens no transaction and leaves the
// log summaries alone: the caller runs it inside its own transaction. An identifier already in
// the log fails with the database's constraint error.
Status append_log_entry(Store& store, const Entry& entry, bool moderator);

// Writes the `posts` row of `post`, in `server`, replacing the row with its identifier.
Status upsert_post(Store& store, std::uint64_t server, const Post& post);

// Appends entries received from peers, in one transaction: known identifiers are skipped, and
// so is each entry that fails authorize_entry, fails the change rules, or meets a stored record
// that does not decode, leaving no trace. A database error ends the batch with nothing stored.
// True when at least one entry was appended.
Result<bool> apply_entries(Store& store, std::span<const Entry> entries,
                           const SignedPolicy& signed_policy, Clock& clock);

// Appends an entry made on this device (or fetched from the mailbox and authorized by the local
// policy), with its mailbox copy when there is one. False, with nothing written, when the entry
// is already in the log; authorize_entry's error when it fails.
Result<bool> append_entry(Store& store, const Entry& entry, const SignedPolicy& signed_policy,
                          const std::optional<MailCopy>& copy, Clock& clock);

// One transaction: append_log_entry and, when given, the mailbox copy, queued at the clock's
// now. A copy of another entry or channel fails with kMismatchedMailCopy and stores nothing.
// True once committed.
Result<bool> append_entry_with_copy(Store& store, const Entry& entry, bool moderator,
                                    const std::optional<MailCopy>& copy, Clock& clock);

// Appends an entry fetched from the mailbox whose author is vouched for by `proof` rather than
// by the local policy (verify_sender_proof, whose error is returned); the proven bits give the
// moderator flag. False when the entry is already in the log.
Result<bool> append_mailbox_entry(Store& store, const Entry& entry,
                                  const SignedPolicy& signed_policy, const SenderProof& proof,
                                  Clock& clock);

// --- Reading. ---

// The post `id` of `server`, removed or not; none when there is no such post.
Result<std::optional<Post>> post(Store& store, std::uint64_t server, const Id16& id);

// The logged entry `id` of `server`; none when there is no such row.
Result<std::optional<Entry>> log_entry(Store& store, std::uint64_t server, const Id16& id);

// Whether any server's log holds `id`.
Result<bool> has_log_entry(Store& store, const Id16& id);

// The channel's identifiers after `after` (from the first when none), ascending bytewise, at
// most `limit` of them.
Result<std::vector<Id16>> log_ids_after(Store& store, std::uint64_t server, std::uint64_t channel,
                                        const std::optional<Id16>& after, std::uint64_t limit);

// The first 16 bytes of BLAKE3 key derivation under kLogSummaryContext over the channel's
// identifiers in ascending order, changes included: equal on two devices that hold the same
// entries of the channel. Cached until the channel's log grows.
Result<Id16> log_summary(Store& store, std::uint64_t server, std::uint64_t channel);

}  // namespace qv
