/*
 * Writes entries to the `awaiting` table and reads them back by server and revision. The revision
 * stored with a row and the one bound in the query both go through stored_revision, so SQL
 * compares values clamped the same way. Reading removes nothing: the same batch comes back until
 * the caller passes its identifiers to delete_awaiting.
 */
#include "store/awaiting.h"

#include <limits>
#include <utility>

#include "store/rows.h"

namespace qv {

namespace {

// A plain cast would turn 2^63 into a negative number, which `revision<=?` would match for any
// policy revision. Here 7 stays 7 and 2^63 becomes 2^63-1.
std::int64_t stored_revision(std::uint64_t revision) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(revision < kLargest ? revision : kLargest);
}

}  // namespace

// OR IGNORE makes a second insert under the same identifier succeed without writing, so ok() does
// not say whether a row was added.
Status add_awaiting(Store& store, const Entry& entry) {
  const Bytes encoded = to_bytes(entry);
  QV_TRY(Statement insert,
         store.database().cached("INSERT OR IGNORE INTO awaiting(id,server,channel,revision,data) "
                                 "VALUES(?,?,?,?,?)"));
  QV_CHECK(insert.bind_blob(1, Entry::id(entry)));
  QV_CHECK(bind_id(insert, 2, entry.server_id));
  QV_CHECK(bind_id(insert, 3, entry.channel_id));
  QV_CHECK(insert.bind_int64(4, stored_revision(entry.revision)));
  QV_CHECK(insert.bind_blob(5, encoded));
  QV_CHECK(insert.execute());
  return ok();
}

Result<std::vector<Entry>> awaiting_up_to(Store& store, std::uint64_t server,
                                          std::uint64_t revision) {
  QV_TRY(Statement select,
         store.database().cached(
             "SELECT data FROM awaiting WHERE server=? AND revision<=? ORDER BY revision LIMIT ?"));
  QV_CHECK(bind_id(select, 1, server));
  QV_CHECK(select.bind_int64(2, stored_revision(revision)));
  QV_CHECK(select.bind_int64(3, static_cast<std::int64_t>(kAwaitingBatch)));
  std::vector<Entry> entries;
  for (;;) {
    QV_TRY(const bool row, select.step());
    if (!row) return entries;
    QV_TRY(Entry entry, read_record_column<Entry>(select, 0));
    entries.push_back(std::move(entry));
  }
}

Status delete_awaiting(Store& store, const Id16& id) {
  QV_TRY(Statement remove, store.database().cached("DELETE FROM awaiting WHERE id=?"));
  QV_CHECK(remove.bind_blob(1, id));
  QV_CHECK(remove.execute());
  return ok();
}

Result<std::uint64_t> count_awaiting(Store& store, std::uint64_t server) {
  QV_TRY(Statement count,
         store.database().cached("SELECT count(*) FROM awaiting WHERE server=?"));
  QV_CHECK(bind_id(count, 1, server));
  // An aggregate without GROUP BY yields exactly one row, with 0 for a server that has nothing
  // parked, so the flag from step() needs no test.
  QV_CHECK(count.step());
  return static_cast<std::uint64_t>(count.column_int64(0));
}

}  // namespace qv
