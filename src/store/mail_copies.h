// Sealed copies of channel entries that still have to be posted to their server's mailbox.
//
// When the device makes an entry in a channel with a mailbox, the mailbox code seals a copy of
// it, and the channel log stores the copy in the table `mail_copies` in the same transaction
// as the entry, so that neither is kept without the other. The mailbox work then takes the
// oldest copies, posts them, re-seals one whose credential has changed and deletes each copy
// once the mailbox has it.
//
// A row: the identifier of the entry the copy carries (the key), the server, the channel, the
// 32-byte credential it is posted with, the sealed payload and when it was queued (Unix ms).
//
// Thread-safety: as the Store (store.h), one thread at a time. None of these opens a
// transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/result.h"
#include "store/store.h"

namespace qv {

struct MailCopy {
  Bytes payload;            // the sealed copy
  Id16 id{};                // the identifier of the entry it carries
  std::uint64_t channel = 0;
  Bytes32 credential{};     // what the mailbox accepts the copy under

  friend bool operator==(const MailCopy&, const MailCopy&) = default;
};

// How many copies mail_copies_for hands out at once.
inline constexpr std::size_t kMailCopyBatch = 8;

// Why update_mail_copy changed nothing.
inline constexpr std::string_view kMailCopyMissing = "Pending message missing";

// The oldest copies of `server` in any of `channels`, by queueing time and then in the order
// they were stored, at most kMailCopyBatch of them. No channels, no copies (and no query). The
// first row that does not convert fails the whole call.
Result<std::vector<MailCopy>> mail_copies_for(Store& store, std::uint64_t server,
                                              const std::vector<std::uint64_t>& channels);

// Replaces the credential and payload of the stored copy with `copy`'s identifier and channel;
// fails with kMailCopyMissing when there is no such copy.
Status update_mail_copy(Store& store, const MailCopy& copy);

// Removes the copy of entry `id`; one that is not there is no error.
Status delete_mail_copy(Store& store, const Id16& id);

// How many copies of `server` wait.
Result<std::uint64_t> count_mail_copies(Store& store, std::uint64_t server);

}  // namespace qv
