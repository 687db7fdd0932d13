#include "backup/database_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "backup/backup_io.h"
#include "platform/os_error.h"
#include "store/sqlite.h"

namespace qv {

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};

Status create_private_file(const std::filesystem::path& path) {
  OwnedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return os_failure("Could not create \"" + path.string() + "\"", errno);
  return ok();
}

Status copy_in_one_step(Database& source, Database& destination) {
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
// back any frames and removes the "-wal" file.
Status leave_wal_mode(const std::filesystem::path& copy) {
  QV_TRY(Database database, Database::open(copy, Database::Mode::ReadWrite, kBusyTimeout));
  QV_CHECK(database.execute_script("PRAGMA trusted_schema=OFF;"));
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
    QV_TRY(Database destination, Database::open(copy, Database::Mode::ReadWrite, kBusyTimeout));
    QV_CHECK(copy_in_one_step(source, destination));
  }
  return leave_wal_mode(copy);
}

}  // namespace qv
