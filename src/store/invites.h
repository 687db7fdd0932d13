// The invitations a server's owner has issued, kept so that a joining device's token can be
// checked and its uses counted.
//
// The table `invites` holds, per invitation, its server, the BLAKE3 hash of its 24-byte token,
// its expiry (Unix ms) and the uses left. The token itself is never stored: someone who reads
// the database learns which invitations exist, not how to use one. An invitation is usable
// while it has a use left and its expiry lies after now; admitting a member by it takes one use
// (save_server, servers.h). Dead rows stay until the next add_invite sweeps them out.
//
// "Now" comes from the Clock passed in: the system clock in production, a test's own in tests.
//
// Thread-safety: as the Store (store.h), one thread at a time. None of these opens a
// transaction, so each joins whatever transaction its caller has open.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock.h"
#include "model/invite.h"
#include "platform/bytes.h"
#include "platform/result.h"
#include "store/store.h"

namespace qv {

// Why a join by invitation is refused when its token has no usable row.
inline constexpr std::string_view kInviteUnusable =
    "This invite has expired, was revoked or has no uses left";

// What the table keeps of a token.
Bytes32 invite_digest(const Bytes24& token);

// Removes every dead invitation of every server (no use left, or expiry at or before now),
// then records `invite` with `uses` uses. A token whose digest is already stored fails with
// SQLite's constraint error.
Status add_invite(Store& store, const Invite& invite, std::uint16_t uses, Clock& clock);

// Whether `server` has a usable invitation whose token is `token`.
Result<bool> invite_usable(Store& store, std::uint64_t server, const Bytes24& token, Clock& clock);

// Whether any server has a usable invitation.
Result<bool> has_live_invite(Store& store, Clock& clock);

// Removes every invitation of `server`, used or not, so that none issued before can be used.
Status delete_invites(Store& store, std::uint64_t server);

}  // namespace qv
