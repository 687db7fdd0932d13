/*
 * Writes each signed contact card as one encoded blob and reads a server's cards back row by row,
 * stopping at the first failure.
 */
#include "store/contacts.h"

#include <utility>

#include "store/rows.h"

namespace qv {

Status save_contact(Store& store, const SignedContactCard& card) {
  const Bytes encoded = to_bytes(card);
  QV_TRY(Statement replace,
         store.database().cached("REPLACE INTO contacts(server,peer,data) VALUES(?,?,?)"));
  // The server and device key repeat fields of the blob so that REPLACE can find the device's
  // earlier row.
  QV_CHECK(bind_id(replace, 1, card.card.server_id));
  QV_CHECK(replace.bind_blob(2, card.card.device_key.bytes));
  QV_CHECK(replace.bind_blob(3, encoded));
  QV_CHECK(replace.execute());
  return ok();
}

Result<std::vector<SignedContactCard>> contacts(Store& store, std::uint64_t server) {
  QV_TRY(Statement select, store.database().cached("SELECT data FROM contacts WHERE server=?"));
  QV_CHECK(bind_id(select, 1, server));
  std::vector<SignedContactCard> cards;
  for (;;) {
    QV_TRY(const bool row, select.step());
    if (!row) return cards;
    QV_TRY(const ByteSpan stored, select.column_blob(0));
    // Decoded before the next step, which invalidates SQLite's memory behind the span.
    QV_TRY(SignedContactCard card, read_stored_contact(stored));
    cards.push_back(std::move(card));
  }
}

}  // namespace qv
