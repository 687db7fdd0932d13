/*
 * Stores one draft per channel and drops those whose last send attempt has reached the log. Saving
 * becomes a delete when the draft is empty or delivered, and a replace otherwise. Loading walks
 * the whole table and puts each decoded draft to the same log test, so both directions agree on
 * what still counts as unsent.
 */
#include "store/drafts.h"

#include <utility>

#include "store/rows.h"

namespace qv {

namespace {

// Whether the draft's last send attempt reached the log; false also when the lookup fails.
bool delivered(Store& store, const Draft& draft) {
  if (!draft.attempt) return false;
  auto select = store.database().cached("SELECT 1 FROM log WHERE id=?");
  if (!select || !select->bind_blob(1, *draft.attempt)) return false;
  const Result<bool> found = select->step();
  return found && *found;
}

// The number of removed rows is ignored, so clearing a channel that has no draft succeeds.
Status delete_draft(Store& store, std::uint64_t server, std::uint64_t channel) {
  QV_TRY(Statement remove,
         store.database().cached("DELETE FROM drafts WHERE server=? AND channel=?"));
  QV_CHECK(bind_id(remove, 1, server));
  QV_CHECK(bind_id(remove, 2, channel));
  QV_CHECK(remove.execute());
  return ok();
}

}  // namespace

Status save_draft(Store& store, std::uint64_t server, std::uint64_t channel, const Draft& draft) {
  // Decided before validation, so a delivered draft is removed even if its text would not
  // validate.
  if (draft.is_empty() || delivered(store, draft)) return delete_draft(store, server, channel);
  QV_CHECK(Draft::validate(draft));

  const Bytes encoded = to_bytes(draft);
  QV_TRY(Statement replace,
         store.database().cached(
             "REPLACE INTO drafts(server,channel,attempt,data) VALUES(?,?,?,?)"));
  QV_CHECK(bind_id(replace, 1, server));
  QV_CHECK(bind_id(replace, 2, channel));
  if (draft.attempt) {
    QV_CHECK(replace.bind_blob(3, *draft.attempt));
  } else {
    // In SQL null equals nothing, so a draft without an attempt cannot match a lookup by attempt.
    QV_CHECK(replace.bind_null(3));
  }
  QV_CHECK(replace.bind_blob(4, encoded));
  QV_CHECK(replace.execute());
  return ok();
}

Result<std::map<DraftKey, Draft>> drafts(Store& store) {
  QV_TRY(Statement select, store.database().cached("SELECT server,channel,data FROM drafts"));
  std::map<DraftKey, Draft> out;
  for (;;) {
    QV_TRY(const bool row, select.step());
    if (!row) return out;
    QV_TRY(const std::uint64_t server, read_id_column(select, 0));
    QV_TRY(const std::uint64_t channel, read_id_column(select, 1));
    QV_TRY(Draft draft, read_record_column<Draft>(select, 2));
    // A delivered draft stays in the table until the channel's next save replaces it; it is
    // only kept from the composer.
    if (delivered(store, draft)) continue;
    out.emplace(DraftKey{server, channel}, std::move(draft));
  }
}

}  // namespace qv
