#include "store/store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "platform/os_error.h"
#include "platform/quoted_path.h"
#include "store/profile_folders.h"
#include "store/profile_lock.h"

namespace qv {

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};

// Applied at every opening. Tables and indexes are only added when missing: an existing
// database keeps what it has, whatever its user_version says, and is told it is version 1.
// The condition of `upcoming` must be repeated word for word by a query that wants the index.
constexpr std::string_view kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=FULL;
PRAGMA foreign_keys=ON;
PRAGMA trusted_schema=OFF;
PRAGMA secure_delete=ON;
CREATE TABLE IF NOT EXISTS settings(k TEXT PRIMARY KEY, v BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS spaces(id INTEGER PRIMARY KEY, data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS contacts(server INTEGER, peer BLOB, data BLOB NOT NULL,
  PRIMARY KEY(server, peer));
CREATE TABLE IF NOT EXISTS invites(server INTEGER, digest BLOB PRIMARY KEY, expires INTEGER,
  remaining INTEGER);
CREATE TABLE IF NOT EXISTS log(id BLOB PRIMARY KEY, server INTEGER, channel INTEGER, ts INTEGER,
  target BLOB, moderator INTEGER, data BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS log_channel ON log(server, channel, id);
CREATE INDEX IF NOT EXISTS log_target ON log(target, ts, id);
CREATE TABLE IF NOT EXISTS posts(id BLOB PRIMARY KEY, server INTEGER, channel INTEGER,
  ts INTEGER, deleted INTEGER, pinned INTEGER, event INTEGER, body TEXT, data BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS posts_channel ON posts(server, channel, ts);
CREATE INDEX IF NOT EXISTS posts_events ON posts(server, event);
CREATE INDEX IF NOT EXISTS upcoming ON posts(event, id) WHERE event IS NOT NULL AND deleted=0;
CREATE TABLE IF NOT EXISTS mail_copies(id BLOB PRIMARY KEY, server INTEGER, channel INTEGER,
  credential BLOB, payload BLOB, queued INTEGER);
CREATE INDEX IF NOT EXISTS copies_by_time ON mail_copies(server, queued);
CREATE TABLE IF NOT EXISTS awaiting(id BLOB PRIMARY KEY, server INTEGER, channel INTEGER,
  revision INTEGER, data BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS awaiting_revision ON awaiting(server, revision);
CREATE TABLE IF NOT EXISTS drafts(server INTEGER, channel INTEGER, attempt BLOB,
  data BLOB NOT NULL, PRIMARY KEY(server, channel));
CREATE INDEX IF NOT EXISTS draft_receipt ON drafts(attempt) WHERE attempt IS NOT NULL;
CREATE TABLE IF NOT EXISTS reads(server INTEGER, channel INTEGER, ts INTEGER,
  PRIMARY KEY(server, channel));
PRAGMA user_version=1;
)sql";

// Like create_directories, but every folder it makes is private to this user: the profile
// folder holds the device's secret key. Folders that exist already are left as they are.
Status create_private_folders(const std::filesystem::path& folder) {
  std::error_code failure;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, failure);
  const std::string attempt = "Could not create the folder " + quoted(folder);
  if (failure) return os_failure(attempt, failure.value());

  std::filesystem::path partial;
  for (const std::filesystem::path& part : absolute) {
    partial /= part;
    if (part.empty()) continue;  // what a trailing separator leaves
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    const int error_number = errno;
    if (error_number != EEXIST) return os_failure(attempt, error_number);
    // Something is there already; a folder (or a link to one) will do.
    struct stat info;
    if (::stat(partial.c_str(), &info) != 0) return os_failure(attempt, errno);
    if (!S_ISDIR(info.st_mode)) return os_failure(attempt, ENOTDIR);
  }
  return ok();
}

// SQLite creates a database readable by everyone the umask allows, and gives its -wal and -shm
// files the database's own permissions. Creating the empty file first, private to this user,
// keeps all three private. An existing file is not touched, and when this fails SQLite's own
// attempt to open the file reports the reason.
void create_private_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Store::Store(std::filesystem::path folder, FileLock lock, Database database)
    : folder_(std::move(folder)), lock_(std::move(lock)), database_(std::move(database)) {}

Result<Store> Store::open(const std::filesystem::path& profile_folder) {
  QV_CHECK(create_private_folders(profile_folder));
  QV_TRY(FileLock lock, lock_profile(profile_folder));
  // Ours alone now: no export of this profile can be at work, so a staging folder of one is
  // what a killed export left.
  remove_abandoned_stage_folders(profile_folder);

  // From here on an early return closes the connection before the lock (locals are destroyed
  // in reverse order), as dropping a store does.
  const std::filesystem::path database_path = profile_folder / kProfileDatabaseFileName;
  create_private_file(database_path);
  QV_TRY(Database database,
         Database::open(database_path, Database::Mode::ReadWriteCreate, kBusyTimeout));
  QV_CHECK(database.execute_script(kSchema));
  return Store(profile_folder, std::move(lock), std::move(database));
}

}  // namespace qv
