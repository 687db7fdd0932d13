#include "backup/database_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "backup/backup_io.h"
#include "backup/scratch_vfs.h"
#include "platform/os_error.h"
#include "platform/quoted_path.h"
#include "store/sqlite.h"

namespace qv {

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};

Status create_private_file(const std::filesystem::path& path) {
  OwnedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return os_failure("Could not create " + quoted(path), errno);
  return ok();
}

// The copy's own connection, on the scratch file layer (scratch_vfs.h).
class ScratchConnection {
 public:
  static Result<ScratchConnection> open(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                   scratch_vfs_name());
    ScratchConnection connection(db);
    if (rc != SQLITE_OK) return fail(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // Pages go straight into the new file: it needs no journal to roll back to, and no sync,
    // since a copy cut short by a crash is only ever removed.
    char* message = nullptr;
    if (sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr,
                     &message) != SQLITE_OK) {
      Error error{message != nullptr ? message : sqlite3_errmsg(db)};
      sqlite3_free(message);
      return tl::unexpected(std::move(error));
    }
    return connection;
  }
  ScratchConnection(ScratchConnection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  ScratchConnection& operator=(ScratchConnection&&) = delete;
  ~ScratchConnection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }

  sqlite3* handle() const { return db_; }

  // Writes out what the file layer gathered, then closes; the first error of the two.
  Status close() {
    const int flushed = scratch_vfs_name() != nullptr
                            ? sqlite3_file_control(db_, "main", kScratchFlushControl, nullptr)
                            : SQLITE_OK;
    const int closed = sqlite3_close(std::exchange(db_, nullptr));
    if (flushed != SQLITE_OK) return fail(sqlite3_errstr(flushed));
    if (closed != SQLITE_OK) return fail(sqlite3_errstr(closed));
    return ok();
  }

 private:
  explicit ScratchConnection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

Status copy_in_one_step(Database& source, ScratchConnection& destination) {
  sqlite3_backup* backup =
      sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
  if (backup == nullptr) return fail(sqlite3_errmsg(destination.handle()));
  // -1: every page in this one step (see the top of the header).
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) return fail(sqlite3_errstr(stepped));
  if (finished != SQLITE_OK) return fail(sqlite3_errmsg(destination.handle()));
  return ok();
}

// The page copy carries the source's header, which marks the file as a WAL database; a fresh
// connection therefore opens it in WAL mode, and switching it to a rollback journal writes
// back any frames and removes the "-wal" file. The copy is a scratch file that is sealed or
// thrown away, never a database anyone relies on after a crash: nothing of it is synced.
Status leave_wal_mode(const std::filesystem::path& copy) {
  QV_TRY(Database database, Database::open(copy, Database::Mode::ReadWrite, kBusyTimeout));
  QV_CHECK(database.execute_script("PRAGMA trusted_schema=OFF; PRAGMA synchronous=OFF;"));
  QV_TRY(Statement mode, database.prepare("PRAGMA journal_mode=DELETE"));
  QV_TRY(const bool row, mode.step());
  if (!row) return fail("Could not take the database copy out of WAL mode");
  QV_TRY(const std::string_view now, mode.column_text(0));
  if (now != "delete") return fail("Could not take the database copy out of WAL mode");
  return ok();
}

}  // namespace

Status copy_live_database(const std::filesystem::path& live, const std::filesystem::path& copy) {
  QV_CHECK(create_private_file(copy));
  {
    QV_TRY(Database source, Database::open(live, Database::Mode::ReadOnly, kBusyTimeout));
    QV_CHECK(source.execute_script("PRAGMA trusted_schema=OFF;"));
    QV_TRY(ScratchConnection destination, ScratchConnection::open(copy));
    QV_CHECK(copy_in_one_step(source, destination));
    QV_CHECK(destination.close());
  }
  return leave_wal_mode(copy);
}

}  // namespace qv
