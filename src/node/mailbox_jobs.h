// The node's context in the mailbox jobs it submits: what each kind carries in its head, so
// that its result finds what it is about when it comes back (mail_job.h).
//
// Every head of a server's job carries the status generation it was made under: a result of
// another generation belongs to a status that has since been replaced, and changes nothing.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <vector>

#include "model/channel_credential.h"
#include "model/entry.h"
#include "platform/bytes.h"

namespace qv {

// Manage: registering the server's boxes.
struct ManageHead {
  std::uint64_t generation = 0;
  std::uint64_t server = 0;
};

// DeleteBox: a forgotten server's boxes; nothing is left to match the result with.
struct DeleteBoxHead {
  std::uint64_t server = 0;
};

// PostCopy: a post sent through the mailbox, stored here once the mailbox has it.
struct PostCopyHead {
  std::uint64_t generation = 0;
  Entry entry;
  std::uint64_t server = 0;
};

// ResendCopy: a stored copy of a post that went directly.
struct ResendCopyHead {
  std::uint64_t generation = 0;
  Id16 copy{};
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
};

// One box of a page fetch: the channel, the credential and epoch its key came from, the key,
// and the cursor sent for it.
struct FetchItem {
  std::uint64_t channel = 0;
  ChannelCredential credential;
  std::uint32_t epoch = 0;
  Bytes32 box_access_key{};
  std::uint64_t cursor = 0;
};

// FetchPage: the boxes in the order the request listed them.
struct FetchPageHead {
  std::uint64_t generation = 0;
  std::uint64_t server = 0;
  std::vector<FetchItem> items;
};

}  // namespace qv
