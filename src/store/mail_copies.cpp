/*
 * Hands out waiting mailbox copies in small batches, oldest first, and lets the caller rewrite or
 * delete each by its entry identifier. Reading a batch changes nothing in the table, so a copy can
 * be handed out again until it is deleted. Rewriting leaves the queueing time alone, so a
 * re-sealed copy keeps its place in the order.
 */
#include "store/mail_copies.h"

#include <string>
#include <utility>

#include "store/rows.h"

namespace qv {

namespace {

// The query for `channel_count` channels. Each count has a text of its own, and so a cached
// statement of its own; a server has few channels, so there are few of them.
std::string copies_query(std::size_t channel_count) {
  // Needs a count of at least one, as the first placeholder is already in this text. A count of 3
  // gives "IN (?,?,?)".
  std::string sql = "SELECT id,channel,credential,payload FROM mail_copies WHERE server=? AND "
                    "channel IN (?";
  for (std::size_t i = 1; i < channel_count; ++i) sql += ",?";
  sql += ") ORDER BY queued,rowid LIMIT " + std::to_string(kMailCopyBatch);
  return sql;
}

}  // namespace

Result<std::vector<MailCopy>> mail_copies_for(Store& store, std::uint64_t server,
                                              const std::vector<std::uint64_t>& channels) {
  std::vector<MailCopy> copies;
  if (channels.empty()) return copies;
  QV_TRY(Statement select, store.database().cached(copies_query(channels.size())));
  QV_CHECK(bind_id(select, 1, server));
  for (std::size_t i = 0; i < channels.size(); ++i) {
    // Parameter 1 is the server, so channels[0] goes to 2, and three channels fill 2 to 4.
    QV_CHECK(bind_id(select, static_cast<int>(i) + 2, channels[i]));
  }
  for (;;) {
    QV_TRY(const bool row, select.step());
    if (!row) return copies;
    MailCopy copy;
    QV_TRY(copy.id, read_fixed_blob_column<16>(select, 0));
    QV_TRY(copy.channel, read_id_column(select, 1));
    QV_TRY(copy.credential, read_fixed_blob_column<32>(select, 2));
    QV_TRY(const ByteSpan payload, select.column_blob(3));
    // Copied, because the next step invalidates SQLite's memory behind the span.
    copy.payload.assign(payload.begin(), payload.end());
    copies.push_back(std::move(copy));
  }
}

Status update_mail_copy(Store& store, const MailCopy& copy) {
  QV_TRY(Statement update,
         store.database().cached(
             "UPDATE mail_copies SET credential=?,payload=? WHERE id=? AND channel=?"));
  QV_CHECK(update.bind_blob(1, copy.credential));
  QV_CHECK(update.bind_blob(2, copy.payload));
  QV_CHECK(update.bind_blob(3, copy.id));
  QV_CHECK(bind_id(update, 4, copy.channel));
  QV_TRY(const int changed, update.execute());
  // A copy deleted since it was read ends here, as does one whose channel differs.
  if (changed != 1) return fail(std::string(kMailCopyMissing));
  return ok();
}

Status delete_mail_copy(Store& store, const Id16& id) {
  QV_TRY(Statement remove, store.database().cached("DELETE FROM mail_copies WHERE id=?"));
  QV_CHECK(remove.bind_blob(1, id));
  QV_CHECK(remove.execute());
  return ok();
}

Result<std::uint64_t> count_mail_copies(Store& store, std::uint64_t server) {
  QV_TRY(Statement count,
         store.database().cached("SELECT count(*) FROM mail_copies WHERE server=?"));
  QV_CHECK(bind_id(count, 1, server));
  // Without grouping, count(*) yields exactly one row even when nothing matches, so only failure
  // is checked.
  QV_CHECK(count.step());
  return static_cast<std::uint64_t>(count.column_int64(0));
}

}  // namespace qv
