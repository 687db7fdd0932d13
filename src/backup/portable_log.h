// The channel history of a portable profile: the log rows that follow the PortableProfile
// record in the plaintext, up to its end, with no count.
//
// A row is an entry in its signed form followed by one byte, the moderator flag its log row
// had. Only text the identity may read travels: entries of the file's servers, of text
// channels it may view, under a policy revision the server has reached. The import holds a
// file to the same rule, and refuses a repeated entry.
//
// A portable file is outside input, whoever sealed it. So the import does not take the file's
// moderator flag on trust: it gives each entry the flag its author holds in the server's
// policy, as an entry from a peer would get. A change that this flag no longer lets take
// effect (say a removal by someone who has since stopped being a moderator) is left out, as
// a peer's would be, instead of failing the whole import.
//
// Thread-safety: as the Store, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "platform/clock.h"
#include "crypto/public_key.h"
#include "crypto/secret_buffer.h"
#include "model/entry.h"
#include "model/signed_policy.h"
#include "platform/bytes.h"
#include "platform/result.h"
#include "store/store.h"

namespace qv {

// The most plaintext a portable profile may hold: 32 MiB less the header and the tag.
inline constexpr std::size_t kMaxPortablePlaintextBytes = 33'554'368;

inline constexpr std::string_view kHistoryTooLarge = "History exceeds the 32 MiB portable limit";
inline constexpr std::string_view kMissingServer = "Missing server";
inline constexpr std::string_view kInvalidPortableMessage = "Invalid portable message";

using PortableServers = std::map<std::uint64_t, SignedPolicy>;

// Whether `entry` may travel in a portable profile of the device `own`, given its server's
// policy: a revision from 1 to the policy's own, a text channel of the policy, and View
// channels there for `own`.
bool portable_entry_allowed(const Entry& entry, const SignedPolicy& signed_policy,
                            const PublicKey& own, Clock& clock);

// Appends to `out` the rows of every logged entry that may travel, in the order the rows were
// stored; entries of servers not in `servers` are left out. Fails with a stored entry that
// does not decode, or with kHistoryTooLarge once `out` would pass kMaxPortablePlaintextBytes.
Status export_log(Store& store, const PortableServers& servers, const PublicKey& own,
                  SecretBuffer& out, Clock& clock);

// Appends the rows of `rows` to the store's log, in one transaction: on any failure nothing
// of them stays. Fails with the decoding error of a bad row, kMissingServer for an entry of a
// server not in `servers`, kInvalidPortableMessage for an entry that may not travel or comes
// twice, or Entry::validate's error. Empties the store's log summary cache once committed.
Status import_portable_log(Store& store, ByteSpan rows, const PortableServers& servers,
                           const PublicKey& own, Clock& clock);

}  // namespace qv
