// The form of "Encrypted mailbox": what the dialog shows from the store and the sealed owner
// key, read when it opens and again only when the store has changed since (unsealing the key
// and counting the copies are store reads under the frame's lock).
//
// Thread-safety: a value type; interface thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "mail/owner_key.h"

namespace qv {

struct MailboxForm {
  // The server and the store's change count the values below were read for; none before the
  // first read.
  std::optional<std::uint64_t> read_for_server;
  std::int64_t read_at_changes = -1;
  std::optional<OwnerKey> owner_key;  // the owner's only
  std::uint64_t copies = 0;           // mail copies waiting
  std::uint64_t awaiting = 0;         // messages awaiting the mailbox
  std::uint64_t reads = 0;            // how many times it was read; for tests
};

}  // namespace qv
