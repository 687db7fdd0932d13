/*
 * Builds the numbered and cursor keys of the settings table and runs the statements that read,
 * replace and delete one row there. Each Store method borrows a cached statement, binds the key as
 * parameter 1 and gives the statement back when it goes out of scope. device_key sits on top: it
 * looks for the stored seed and, when there is none, writes a new one through write_setting.
 */
#include "store/settings.h"

#include <algorithm>

#include "crypto/secret_buffer.h"
#include "encoding/decode_error.h"
#include "store/store.h"

namespace qv {

namespace setting_key {

std::string layout(std::uint64_t server) { return "layout-" + std::to_string(server); }
std::string mail_owner(std::uint64_t server) { return "mail-owner-" + std::to_string(server); }
std::string approve(std::uint64_t server) { return "approve-" + std::to_string(server); }
std::string cursor(const Bytes32& position_key) { return "cursor-" + to_hex(position_key); }

}  // namespace setting_key

// The statement comes back bound but not stepped: the caller steps it, and a missing key shows as
// no row.
Result<Statement> Store::select_setting(std::string_view key) {
  QV_TRY(Statement select, database_.cached("SELECT v FROM settings WHERE k=?"));
  QV_CHECK(select.bind_text(1, key));
  return select;
}

Status Store::write_setting(std::string_view key, ByteSpan value) {
  QV_TRY(Statement replace, database_.cached("REPLACE INTO settings(k,v) VALUES(?,?)"));
  QV_CHECK(replace.bind_text(1, key));
  QV_CHECK(replace.bind_blob(2, value));
  QV_CHECK(replace.execute());
  return ok();
}

// Deleting a key that is not there succeeds too, because the number of removed rows is dropped.
Status Store::delete_setting(std::string_view key) {
  QV_TRY(Statement remove, database_.cached("DELETE FROM settings WHERE k=?"));
  QV_CHECK(remove.bind_text(1, key));
  QV_CHECK(remove.execute());
  return ok();
}

// Returns false and leaves `out` untouched when the key is missing. A longer value is accepted and
// its tail ignored; a shorter one fails, such as 31 stored bytes for a 32-byte `out`.
Result<bool> Store::read_secret_setting(std::string_view key, std::span<std::uint8_t> out) {
  QV_TRY(Statement select, select_setting(key));
  QV_TRY(const bool found, select.step());
  if (!found) return false;
  QV_TRY(const ByteSpan stored, select.column_blob(0));
  if (stored.size() < out.size()) {
    return tl::unexpected(Error(DecodeError{DecodeErrorKind::UnexpectedEnd}));
  }
  std::copy_n(stored.begin(), out.size(), out.begin());
  return true;
}

Result<SigningKey> Store::device_key(RandomSource& random) {
  // A failed read returns here. Treating it as a missing key would replace the stored identity
  // with a new one.
  QV_TRY(const std::optional<SecretArray<kEd25519SeedBytes>> stored,
         get_secret_setting<kEd25519SeedBytes>(setting_key::kIdentity));
  if (stored) return SigningKey::from_seed(stored->array());
  // A fresh profile: the key is made once, here, and kept for the profile's lifetime. When
  // storing fails, the new key is dropped so that no key is used that the profile would forget.
  SigningKey key = SigningKey::generate(random);
  const SecretArray<kEd25519SeedBytes> seed = key.seed();
  QV_CHECK(write_setting(setting_key::kIdentity, seed.span()));
  return key;
}

}  // namespace qv
