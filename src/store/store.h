// Store: the open profile database of one profile folder.
//
// Store::open creates the folder (readable by this user only, since the database holds the
// device's secret key), takes the profile lock (profile_lock.h), opens "quorveline.sqlite3" and
// brings its schema up to date; every other operation of the store works through the one
// connection it keeps. The lock lasts as long as the store: dropping the store closes the
// connection first and then the lock file, which frees the profile for another copy of the
// program.
//
// The operations are spread over files by what they touch: opening and the schema here and in
// store.cpp, settings in settings.cpp (the keys, and the codec of the one value type that has
// none of its own, in settings.h), the handed-off join link in hand_off.cpp.
//
// Thread-safety: one thread at a time. The device node keeps its store behind its own lock;
// nothing in here locks anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "crypto/secret_buffer.h"
#include "encoding/codec.h"
#include "platform/bytes.h"
#include "platform/file_lock.h"
#include "platform/result.h"
#include "store/sqlite.h"

namespace qv {

inline constexpr std::string_view kProfileDatabaseFileName = "quorveline.sqlite3";

class Store {
 public:
  // Opens the profile in `profile_folder`, creating the folder and its parents when missing.
  // Fails with the operating system's error when the folder cannot be made, with
  // kProfileAlreadyOpen when another store holds the profile, and with SQLite's error when the
  // database cannot be opened or its schema cannot be applied; nothing stays open then.
  static Result<Store> open(const std::filesystem::path& profile_folder);

  Store(Store&&) noexcept = default;
  // No assignment: it would free the old profile's lock before closing its database. Switching
  // profiles means dropping one store and opening another.
  Store& operator=(Store&&) = delete;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() = default;

  // The folder as given to open().
  const std::filesystem::path& folder() const { return folder_; }
  Database& database() { return database_; }

  // --- Settings: one record per key in the table `settings`. ---

  // The value under `key` decoded as a T from the front of the stored bytes (what follows a
  // complete value is ignored); nothing when the key is absent. A value that does not decode
  // fails with the DecodeError's sentence and is left as it is.
  template <class T>
  Result<std::optional<T>> get_setting(std::string_view key);

  // The fixed-size secret under `key` (a key or a seed), copied from the stored bytes straight
  // into wiping storage: get_setting<ByteArray<N>> would leave copies of it in the decoder's
  // result and in the moved-from values on the way out. The rule is the record reader's for N
  // raw bytes, so set_setting of a ByteArray<N> reads back the same: the first N bytes are the
  // secret, whatever follows is ignored, and a shorter value fails with the decoder's sentence
  // for a value that ends early. Nothing when the key is absent.
  template <std::size_t N>
  Result<std::optional<SecretArray<N>>> get_secret_setting(std::string_view key);

  // Stores `value` under `key`, replacing what was there.
  template <class T>
  Status set_setting(std::string_view key, const T& value);

  // Removes `key`; a key that is not there is no error.
  Status delete_setting(std::string_view key);

  // The device's identity: the signing key whose seed is stored under "identity". The first
  // call on a fresh profile makes the key from `random` and stores it; every later call, also
  // after reopening, gives the same key. A stored value shorter than a seed fails.
  Result<SigningKey> device_key(RandomSource& random);

  // --- The join link a second start of the program left for us (hand_off.h). ---

  // Takes the waiting link away and returns it; nothing when none waits, or when a newer link
  // replaced the one read before it could be removed (the next call returns that one). A value
  // that is no text is removed and reported as an error once, instead of on every poll.
  // `after_read`, when given, runs between reading the value and removing it; tests use it to
  // land a newer hand-off in exactly that gap.
  Result<std::optional<std::string>> take_review_invitation(
      const std::function<void()>& after_read = {});

 private:
  Store(std::filesystem::path folder, FileLock lock, Database database);

  // The cached "SELECT v FROM settings WHERE k=?" with `key` bound, not yet stepped.
  Result<Statement> select_setting(std::string_view key);
  // Copies the first out.size() bytes of the value under `key` into `out`; false when the key
  // is absent, and out is left as it was.
  Result<bool> read_secret_setting(std::string_view key, std::span<std::uint8_t> out);
  Status write_setting(std::string_view key, ByteSpan value);

  std::filesystem::path folder_;
  // Declared before the connection, so that it is destroyed after it: the profile is free only
  // once the database is closed.
  FileLock lock_;
  Database database_;

  // --- The log summary cache. ---
  // Each channel's log summary by (server, channel), compared as two unsigned numbers: empty
  // at opening, filled by the channel log code (channel_log.h) as summaries are computed.
  // Beside a summary it keeps the channel's identifiers, so that once the log grows the next
  // summary is hashed from memory instead of read again from the database. Saving or deleting
  // a server (servers.h) drops all of that server's entries, since either may remove log rows.
 public:
  struct ChannelLogIds {
    std::optional<Id16> summary;  // none while `appended` waits to be merged
    bool complete = true;         // false when an identifier read back was not 16 bytes long
    std::vector<Id16> sorted;     // the identifiers, ascending, when complete
    std::vector<Id16> appended;   // committed since, in no order
  };
  using LogSummaryCache = std::map<std::pair<std::uint64_t, std::uint64_t>, ChannelLogIds>;

  LogSummaryCache& log_summary_cache() { return log_summaries_; }
  void forget_log_summaries(std::uint64_t server) {
    log_summaries_.erase(log_summaries_.lower_bound({server, 0}),
                         log_summaries_.upper_bound({server, UINT64_MAX}));
  }

 private:
  LogSummaryCache log_summaries_;
};

template <class T>
Result<std::optional<T>> Store::get_setting(std::string_view key) {
  QV_TRY(Statement select, select_setting(key));
  QV_TRY(const bool found, select.step());
  if (!found) return std::optional<T>();
  QV_TRY(const ByteSpan stored, select.column_blob(0));
  QV_TRY(T value, from_bytes<T>(stored));
  return std::optional<T>(std::move(value));
}

template <std::size_t N>
Result<std::optional<SecretArray<N>>> Store::get_secret_setting(std::string_view key) {
  // Made in place and returned as it is, so that the secret is never copied on its way out.
  Result<std::optional<SecretArray<N>>> secret(tl::in_place, std::in_place);
  Result<bool> found = read_secret_setting(key, (*secret)->span());
  if (!found) return tl::unexpected(std::move(found).error());
  if (!*found) secret->reset();
  return secret;
}

template <class T>
Status Store::set_setting(std::string_view key, const T& value) {
  Bytes encoded = to_bytes(value);
  Status written = write_setting(key, encoded);
  // Some values are secrets (the signaling key, a portable import's identity); SQLite has its
  // own copy now, and ours should not linger in freed memory.
  secure_wipe(encoded);
  return written;
}

}  // namespace qv
