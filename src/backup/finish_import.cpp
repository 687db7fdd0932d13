#include "backup/finish_import.h"

#include <errno.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "mail/store_owner_keys.h"
#include "mail/owner_key.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/quoted_path.h"
#include "store/profile_folders.h"
#include "store/servers.h"
#include "store/settings.h"
#include "store/store.h"

namespace qv {

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr std::size_t kFolderNameRandomBytes = 16;

constexpr const char* kUnsupported = "Unsupported profile format";

// One row of sqlite_schema, without the root page, which differs from file to file.
struct SchemaObject {
  std::string type;
  std::string name;
  std::string table;
  std::optional<std::string> sql;  // none for the indexes SQLite makes for primary keys

  friend auto operator<=>(const SchemaObject&, const SchemaObject&) = default;
};

using Schema = std::vector<SchemaObject>;

// A statement compiled straight through SQLite, because the row readers must see its
// parameter count, which the store's own statements do not show.
class RawStatement {
 public:
  explicit RawStatement(sqlite3_stmt* statement) : statement_(statement) {}
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;
  ~RawStatement() { sqlite3_finalize(statement_); }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_;
};

// Compiles `sql` and steps it to its first row.
Result<std::unique_ptr<RawStatement>> first_row(Database& database, std::string_view sql) {
  sqlite3_stmt* compiled = nullptr;
  if (sqlite3_prepare_v2(database.handle(), sql.data(), static_cast<int>(sql.size()), &compiled,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(compiled);
    return fail(sqlite3_errmsg(database.handle()));
  }
  if (compiled == nullptr) return fail("The query is empty");
  auto statement = std::make_unique<RawStatement>(compiled);
  if (const int wanted = sqlite3_bind_parameter_count(compiled); wanted != 0) {
    return fail("The query takes " + std::to_string(wanted) + " parameters but was given none");
  }
  const int stepped = sqlite3_step(compiled);
  if (stepped == SQLITE_DONE) return fail("The query returned no rows");
  if (stepped != SQLITE_ROW) return fail(sqlite3_errmsg(database.handle()));
  return statement;
}

Result<Schema> read_schema(Database& database) {
  QV_TRY(Statement select, database.prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema"));
  Schema schema;
  for (;;) {
    QV_TRY(const bool row, select.step());
    if (!row) break;
    SchemaObject object;
    QV_TRY(const std::string_view type, select.column_text(0));
    QV_TRY(const std::string_view name, select.column_text(1));
    QV_TRY(const std::string_view table, select.column_text(2));
    object.type = type;
    object.name = name;
    object.table = table;
    if (select.column_type(3) != ColumnType::Null) {
      QV_TRY(const std::string_view sql, select.column_text(3));
      object.sql = std::string(sql);
    }
    schema.push_back(std::move(object));
  }
  std::sort(schema.begin(), schema.end());
  return schema;
}

// The schema of a new profile, as this build of the program makes it, read from a scratch
// profile that is removed again at once.
Result<Schema> new_profile_schema(const std::filesystem::path& scratch_parent) {
  QV_TRY(StageFolder scratch, make_stage_dir(scratch_parent));
  QV_TRY(Store store, Store::open(scratch.path()));
  return read_schema(store.database());
}

Status check_format(Database& database, const std::filesystem::path& scratch_parent) {
  QV_TRY(const bool version_one,
         backup_row_flag(database, "SELECT user_version = 1 FROM pragma_user_version"));
  QV_TRY(const bool views_or_triggers, backup_row_flag(database,
                                                       "SELECT EXISTS(SELECT 1 FROM sqlite_schema "
                                                       "WHERE type IN ('view', 'trigger'))"));
  if (!version_one || views_or_triggers) return fail(kUnsupported);

  // Anything beyond the known tables and indexes (an extra table, a changed column, a
  // generated column or check that calls functions) could only come from a crafted file.
  QV_TRY(const Schema restored, read_schema(database));
  QV_TRY(const Schema expected, new_profile_schema(scratch_parent));
  Schema without_drafts;
  std::copy_if(expected.begin(), expected.end(), std::back_inserter(without_drafts),
               [](const SchemaObject& object) { return object.table != "drafts"; });
  if (restored != expected && restored != without_drafts) return fail(kUnsupported);

  QV_TRY(const std::string verdict, backup_row_text(database, "PRAGMA quick_check(1)"));
  if (verdict != "ok") return fail("Damaged database");
  return ok();
}

// What only made sense on the device the backup came from.
Status strip_device_data(Database& database) {
  QV_TRY(Transaction transaction, Transaction::begin(database));
  QV_TRY(Statement settings, database.prepare("DELETE FROM settings WHERE k IN (?, ?, ?, ?)"));
  QV_CHECK(settings.bind_text(1, setting_key::kPort));
  QV_CHECK(settings.bind_text(2, setting_key::kPublicAddress));
  QV_CHECK(settings.bind_text(3, setting_key::kAudio));
  QV_CHECK(settings.bind_text(4, setting_key::kReviewInvitation));
  QV_CHECK(settings.execute());
  QV_CHECK(database.execute_script(
      "DELETE FROM invites; DELETE FROM mail_copies; DROP TABLE IF EXISTS drafts;"));
  return transaction.commit();
}

Status check_restored_store(const std::filesystem::path& folder) {
  QV_TRY(Store store, Store::open(folder));
  // Read as it is stored: a restored profile without an identity is refused, never given a new
  // one.
  QV_TRY(const std::optional<SecretArray<kEd25519SeedBytes>> seed,
         store.get_secret_setting<kEd25519SeedBytes>(setting_key::kIdentity));
  if (!seed) return fail("Missing device identity");
  const SigningKey device = SigningKey::from_seed(seed->array());
  const PublicKey& device_public = device.public_key();

  QV_TRY(const std::vector<SignedPolicy> stored, servers(store));
  StoreOwnerKeys owner_keys(store);
  for (const SignedPolicy& server : stored) {
    const Policy& policy = server.policy;
    QV_CHECK(server.verify(policy.owner, policy.server_id, device_public));
    if (policy.owner != device_public || !policy.mailbox_url) continue;
    QV_TRY(const std::optional<OwnerKey> key, load_owner_key(owner_keys, device, policy.server_id));
    if (!key) return fail("Missing owner key");
  }
  return ok();
}

Result<std::filesystem::path> free_restored_name(const std::filesystem::path& data_folder,
                                                 RandomSource& random) {
  ByteArray<kFolderNameRandomBytes> drawn{};
  random.fill(drawn);
  std::filesystem::path target =
      data_folder / (std::string(kRestoredProfilePrefix) + to_hex(drawn));
  struct stat info;
  if (::lstat(target.c_str(), &info) == 0) return fail("Please retry the import");
  if (errno != ENOENT) return os_failure("Could not look at " + quoted(target), errno);
  return target;
}

}  // namespace

Result<bool> backup_row_flag(Database& database, std::string_view sql) {
  QV_TRY(const auto statement, first_row(database, sql));
  if (sqlite3_column_type(statement->get(), 0) != SQLITE_INTEGER) {
    return fail("The query's first column holds no integer");
  }
  return sqlite3_column_int64(statement->get(), 0) != 0;
}

Result<std::string> backup_row_text(Database& database, std::string_view sql) {
  QV_TRY(const auto statement, first_row(database, sql));
  if (sqlite3_column_type(statement->get(), 0) != SQLITE_TEXT) {
    return fail("The query's first column holds no text");
  }
  const auto* text = sqlite3_column_text(statement->get(), 0);
  const int length = sqlite3_column_bytes(statement->get(), 0);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

Result<std::filesystem::path> finish_import(const std::filesystem::path& data_folder,
                                            StageFolder stage, RandomSource& random) {
  {
    QV_TRY(Database database, Database::open(stage.path() / kProfileDatabaseFileName,
                                             Database::Mode::ReadWrite, kBusyTimeout));
    // Set before anything reads the schema, so nothing in it runs with more trust than SQL
    // the program wrote itself.
    QV_CHECK(database.execute_script("PRAGMA trusted_schema=OFF; PRAGMA secure_delete=ON;"));
    QV_CHECK(check_format(database, stage.path()));
    QV_CHECK(strip_device_data(database));
  }
  QV_CHECK(check_restored_store(stage.path()));

  QV_TRY(const std::filesystem::path target, free_restored_name(data_folder, random));
  if (auto moved = rename_no_replace(stage.path(), target); !moved) {
    if (moved.error().target_exists) return fail("Please retry the import");
    return tl::unexpected(moved.error().error);
  }
  stage.release();
  // The profile is in place. A folder that cannot be flushed only risks the rename being lost
  // in a power cut, after which the import can simply be made again; the user's data is safe
  // either way, so this is no reason to report a failure for a profile that exists.
  (void)fsync_directory(data_folder);
  return target;
}

}  // namespace qv
