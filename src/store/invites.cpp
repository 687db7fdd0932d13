/*
 * Records issued invitations by token hash and answers whether one can still be used. Adding
 * sweeps out dead rows before it inserts, and both lookups test the exact opposite of the sweep's
 * condition. With expiry 1000, a row with uses left is usable at 999 and dead at 1000.
 */
#include "store/invites.h"

#include "crypto/hash.h"
#include "store/rows.h"

namespace qv {

Bytes32 invite_digest(const Bytes24& token) { return blake3_hash(token); }

Status add_invite(Store& store, const Invite& invite, std::uint16_t uses, Clock& clock) {
  const std::int64_t now = clock.now_ms();
  {
    // Runs before the insert, so a dead row with the same digest no longer blocks it. Outside a
    // caller's transaction the sweep stays even when the insert fails.
    QV_TRY(Statement prune,
           store.database().cached("DELETE FROM invites WHERE remaining<=0 OR expires<=?"));
    QV_CHECK(prune.bind_int64(1, now));
    QV_CHECK(prune.execute());
  }
  QV_TRY(Statement insert,
         store.database().cached(
             "INSERT INTO invites(server,digest,expires,remaining) VALUES(?,?,?,?)"));
  QV_CHECK(bind_id(insert, 1, invite.server_id));
  QV_CHECK(insert.bind_blob(2, invite_digest(invite.token)));
  QV_CHECK(insert.bind_int64(3, invite.expires));
  // With zero uses the row is stored but matches neither lookup, and the next call sweeps it out.
  QV_CHECK(insert.bind_int64(4, uses));
  QV_CHECK(insert.execute());
  return ok();
}

Result<bool> invite_usable(Store& store, std::uint64_t server, const Bytes24& token,
                           Clock& clock) {
  QV_TRY(Statement select,
         store.database().cached("SELECT 1 FROM invites WHERE digest=? AND server=? AND "
                                 "remaining>0 AND expires>?"));
  QV_CHECK(select.bind_blob(1, invite_digest(token)));
  QV_CHECK(bind_id(select, 2, server));
  QV_CHECK(select.bind_int64(3, clock.now_ms()));
  return select.step();
}

Result<bool> has_live_invite(Store& store, Clock& clock) {
  QV_TRY(Statement select, store.database().cached(
                               "SELECT 1 FROM invites WHERE remaining>0 AND expires>? LIMIT 1"));
  QV_CHECK(select.bind_int64(1, clock.now_ms()));
  return select.step();
}

Status delete_invites(Store& store, std::uint64_t server) {
  QV_TRY(Statement remove, store.database().cached("DELETE FROM invites WHERE server=?"));
  QV_CHECK(bind_id(remove, 1, server));
  QV_CHECK(remove.execute());
  return ok();
}

}  // namespace qv
