#include "store/hand_off.h"

#include <chrono>
#include <utility>

#include "encoding/codec.h"
#include "model/invite.h"
#include "store/profile_lock.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace qv {

namespace {

// Short, because the user is waiting for the program to start; the running copy holds the
// writer lock only for single statements, so this is plenty.
constexpr std::chrono::milliseconds kHandOffBusyTimeout{2000};

}  // namespace

Result<bool> hand_off_invitation(const std::filesystem::path& profile_folder, std::string_view link,
                                 Clock& clock) {
  QV_CHECK(parse_invite(link, clock));
  QV_TRY(const bool held, profile_held_elsewhere(profile_folder));
  if (!held) return false;

  QV_TRY(Database database, Database::open(profile_folder / kProfileDatabaseFileName,
                                           Database::Mode::ReadWrite, kHandOffBusyTimeout));
  QV_TRY(Statement replace,
         database.prepare("REPLACE INTO settings(k,v) VALUES('review-invitation',?)"));
  QV_CHECK(replace.bind_blob(1, to_bytes(std::string(link))));
  QV_CHECK(replace.execute());
  return true;
}

Result<std::optional<std::string>> Store::take_review_invitation(
    const std::function<void()>& after_read) {
  Bytes stored;
  std::optional<Error> not_a_blob;
  {
    QV_TRY(Statement select, select_setting(setting_key::kReviewInvitation));
    QV_TRY(const bool found, select.step());
    if (!found) return std::optional<std::string>();
    Result<ByteSpan> value = select.column_blob(0);
    if (value) {
      stored.assign(value->begin(), value->end());
    } else {
      not_a_blob = std::move(value).error();
    }
  }
  if (after_read) after_read();

  // Whatever we take or give up on is removed only if it is still the value we read: a newer
  // hand-off that landed in between stays for the next call. The comparison is with the bytes
  // as read rather than with the text encoded again, so that a value in a longer form than
  // ours (a longer length prefix, bytes after the text) is removed too instead of being read
  // and never taken on every poll.
  if (not_a_blob) {
    // Only a blob is ever handed off, so a value of another storage class is never a newer
    // hand-off. Reported once; polling again must not meet the same failure every second.
    QV_TRY(Statement remove,
           database_.cached("DELETE FROM settings WHERE k='review-invitation' AND "
                            "typeof(v)<>'blob'"));
    QV_CHECK(remove.execute());
    return tl::unexpected(std::move(*not_a_blob));
  }
  DecodeResult<std::string> link = from_bytes<std::string>(stored);
  QV_TRY(Statement remove,
         database_.cached("DELETE FROM settings WHERE k='review-invitation' AND v=?"));
  QV_CHECK(remove.bind_blob(1, stored));
  QV_TRY(const int removed, remove.execute());
  if (!link) return tl::unexpected(Error(link.error()));
  if (removed != 1) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*link));
}

}  // namespace qv
