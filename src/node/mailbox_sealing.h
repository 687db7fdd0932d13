// seal_channel_entry: the sealed copy of an entry that went directly, kept with it in the log
// so that members who were offline can still fetch it from the mailbox later.
//
// Thread-safety: a pure function over the servers it is given (sealing draws its nonce from
// the random source).
#pragma once

#include <cstdint>
#include <string_view>

#include "crypto/random.h"
#include "model/entry.h"
#include "node/server_state.h"
#include "platform/result.h"
#include "store/mail_copies.h"

namespace qv {

inline constexpr std::string_view kNoChannelKey = "No channel key";

// The credential of the entry's channel in `servers`: "Server not found", or kNoChannelKey for
// a channel without a record or without mailbox keys.
Result<const ChannelCredential*> channel_credential(const ServerMap& servers,
                                                    std::uint64_t server, std::uint64_t channel);

// The copy of `entry` for its channel's box: the envelope, the entry's identifier, the
// verifier of the box it goes to, and the channel. The errors of sealing are the result.
Result<MailCopy> seal_channel_entry(const ServerMap& servers, std::uint64_t server,
                                    const Entry& entry, RandomSource& random);

}  // namespace qv
