/*
 * Checks what Store::open does to a profile folder: the folders, lock file and database it makes,
 * the schema and connection settings it leaves, and the refusals it gives. The profile lock lasts
 * as long as the Store, so a test that opens a folder again first ends the earlier store, unless
 * the refusal itself is wanted. The schema is read from SQLite's own catalogue and compared as
 * text, so names, order and spacing all count.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "store/profile_lock.h"
#include "store_test_support.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::joined_rows;
using test::rows;

namespace fs = std::filesystem;

// Gives the mode bits with the file type masked off, so 0100600 becomes 0600. A path that stat
// cannot reach gives 0, which matches none of the expected modes, so a missing file fails the
// comparison.
unsigned permissions_of(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(StoreOpen, NewFolderGetsTheWholeSchemaInOrder) {
  test::TempDir dir;
  // Two levels are missing, so the open has to make the parent as well as the profile folder.
  const fs::path folder = dir.path() / "data" / "profile";
  auto store = Store::open(folder);
  ASSERT_TRUE(store) << store.error().message;

  // The folders made and the files in them are this user's alone: the database holds the
  // device's secret key, and SQLite's companion files carry the same content.
  EXPECT_EQ(permissions_of(dir.path() / "data"), 0700u);
  EXPECT_EQ(permissions_of(folder), 0700u);
  EXPECT_TRUE(fs::is_regular_file(folder / "profile.lock"));
  // The -wal and -shm files are there while a connection in WAL mode is open, so this has to run
  // while store is alive.
  for (const char* name :
       {"quorveline.sqlite3", "quorveline.sqlite3-wal", "quorveline.sqlite3-shm"}) {
    EXPECT_EQ(permissions_of(folder / name), 0600u) << name;
  }

  Database& db = store->database();
  // rowid order in sqlite_master is the order of creation, so the list fixes the sequence of the
  // CREATE statements too. The sqlite_autoindex_ entries are left out because SQLite adds them
  // itself, for primary keys that are not the rowid.
  EXPECT_EQ(rows(db,
                 "SELECT type, name, tbl_name FROM sqlite_master "
                 "WHERE name NOT LIKE 'sqlite_autoindex_%' ORDER BY rowid"),
            (std::vector<std::string>{
                "table settings settings",
                "table spaces spaces",
                "table contacts contacts",
                "table invites invites",
                "table log log",
                "index log_channel log",
                "index log_target log",
                "table posts posts",
                "index posts_channel posts",
                "index posts_events posts",
                "index upcoming posts",
                "table mail_copies mail_copies",
                "index copies_by_time mail_copies",
                "table awaiting awaiting",
                "index awaiting_revision awaiting",
                "table drafts drafts",
                "index draft_receipt drafts",
                "table reads reads",
            }));

  // Columns as: name, declared type, NOT NULL, position in the primary key.
  const std::pair<const char*, const char*> tables[] = {
      {"settings", "k TEXT 0 1, v BLOB 1 0"},
      {"spaces", "id INTEGER 0 1, data BLOB 1 0"},
      {"contacts", "server INTEGER 0 1, peer BLOB 0 2, data BLOB 1 0"},
      {"invites",
       "server INTEGER 0 0, digest BLOB 0 1, expires INTEGER 0 0, remaining INTEGER 0 0"},
      {"log",
       "id BLOB 0 1, server INTEGER 0 0, channel INTEGER 0 0, ts INTEGER 0 0, target BLOB 0 0, "
       "moderator INTEGER 0 0, data BLOB 1 0"},
      {"posts",
       "id BLOB 0 1, server INTEGER 0 0, channel INTEGER 0 0, ts INTEGER 0 0, deleted INTEGER 0 0, "
       "pinned INTEGER 0 0, event INTEGER 0 0, body TEXT 0 0, data BLOB 1 0"},
      {"mail_copies",
       "id BLOB 0 1, server INTEGER 0 0, channel INTEGER 0 0, credential BLOB 0 0, "
       "payload BLOB 0 0, queued INTEGER 0 0"},
      {"awaiting",
       "id BLOB 0 1, server INTEGER 0 0, channel INTEGER 0 0, revision INTEGER 0 0, data BLOB 1 0"},
      {"drafts", "server INTEGER 0 1, channel INTEGER 0 2, attempt BLOB 0 0, data BLOB 1 0"},
      {"reads", "server INTEGER 0 1, channel INTEGER 0 2, ts INTEGER 0 0"},
  };
  // joined_rows puts a space between columns and a comma between rows. For contacts, server ends
  // in 1 and peer in 2: one primary key over both, in that order. A final 0 means that the column
  // is outside the key. Sorting by cid keeps the order of declaration, on which an INSERT without
  // a column list depends.
  for (const auto& [table, columns] : tables) {
    EXPECT_EQ(
        joined_rows(db, std::string("SELECT name, type, \"notnull\", pk FROM pragma_table_info('") +
                            table + "') ORDER BY cid"),
        columns)
        << table;
  }
  // No table declares a foreign key, although enforcement is switched on for the connection.
  EXPECT_EQ(rows(db, "SELECT count(*) FROM sqlite_master WHERE sql LIKE '%REFERENCES%'"),
            std::vector<std::string>{"0"});

  // Indexes: columns in order, never unique, and the two partial ones with their conditions.
  const std::pair<const char*, const char*> indexes[] = {
      {"log_channel", "server, channel, id"},
      {"log_target", "target, ts, id"},
      {"posts_channel", "server, channel, ts"},
      {"posts_events", "server, event"},
      {"upcoming", "event, id"},
      {"copies_by_time", "server, queued"},
      {"awaiting_revision", "server, revision"},
      {"draft_receipt", "attempt"},
  };
  // Column order decides which queries an index can serve: posts_channel finds one channel of one
  // server and then walks it by ts, but cannot seek by ts alone.
  for (const auto& [index, columns] : indexes) {
    EXPECT_EQ(joined_rows(db, std::string("SELECT name FROM pragma_index_info('") + index +
                                  "') ORDER BY seqno"),
              columns)
        << index;
  }
  // Origin c marks an index made by CREATE INDEX, as against one that SQLite keeps behind a key.
  // The two flags after the name are unique and partial.
  EXPECT_EQ(rows(db,
                 "SELECT l.name, l.\"unique\", l.partial FROM sqlite_master m, "
                 "pragma_index_list(m.name) l WHERE m.type = 'table' AND l.origin = 'c' "
                 "AND l.partial = 1 ORDER BY l.name"),
            (std::vector<std::string>{"draft_receipt 0 1", "upcoming 0 1"}));
  EXPECT_EQ(rows(db,
                 "SELECT substr(sql, instr(sql, 'WHERE')) FROM sqlite_master "
                 "WHERE name IN ('upcoming', 'draft_receipt') ORDER BY name"),
            (std::vector<std::string>{"WHERE attempt IS NOT NULL",
                                      "WHERE event IS NOT NULL AND deleted=0"}));
  // The indexes behind primary keys are unique by nature, which is why the origin is tested as
  // well.
  EXPECT_EQ(rows(db,
                 "SELECT count(*) FROM sqlite_master m, pragma_index_list(m.name) l "
                 "WHERE m.type = 'table' AND l.origin = 'c' AND l.\"unique\" = 1"),
            std::vector<std::string>{"0"});

  // Connection settings belong to the connection, so they are read on the store's own.
  const std::pair<const char*, const char*> pragmas[] = {
      {"journal_mode", "wal"},  {"synchronous", "2"},   {"foreign_keys", "1"},
      {"trusted_schema", "0"},  {"secure_delete", "1"}, {"user_version", "1"},
      {"busy_timeout", "5000"},
  };
  // journal_mode wal and user_version are kept in the file, whereas foreign_keys or busy_timeout
  // would have to be set again on another connection. A synchronous value of 2 means FULL.
  for (const auto& [pragma, value] : pragmas) {
    EXPECT_EQ(joined_rows(db, std::string("PRAGMA ") + pragma), value) << pragma;
  }
}

TEST(StoreOpen, ExistingTablesAndRowsAreKeptWhateverTheVersion) {
  test::TempDir dir;
  {
    // A database made elsewhere, with a settings table of another shape and version 7.
    auto db = Database::open(dir.path() / "quorveline.sqlite3", Database::Mode::ReadWriteCreate,
                             std::chrono::milliseconds(0));
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->execute_script("CREATE TABLE settings(k TEXT PRIMARY KEY, v BLOB NOT NULL, note TEXT);"
                           "INSERT INTO settings VALUES('away', x'01', 'kept');"
                           "PRAGMA user_version=7;"));
  }
  // The direct connection closed with its block, so the store meets a finished file, as it would
  // with a profile made earlier.
  auto store = Store::open(dir.path());
  ASSERT_TRUE(store) << store.error().message;
  Database& db = store->database();
  EXPECT_EQ(joined_rows(db, "SELECT name FROM pragma_table_info('settings') ORDER BY cid"),
            "k, v, note");
  EXPECT_EQ(joined_rows(db, "SELECT k, v, note FROM settings"), "away 01 kept");
  // The settings table that was there, plus the nine that were missing.
  EXPECT_EQ(joined_rows(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "10");
  // The version is written without regard to the old one, so 7 goes down to 1.
  EXPECT_EQ(joined_rows(db, "PRAGMA user_version"), "1");
}

TEST(StoreOpen, SecondStoreInTheSameProcessIsRefusedAndTheFirstKeepsWorking) {
  test::TempDir dir;
  // An optional, so that reset() can end this store's life further down while the test goes on.
  std::optional<Store> first;
  {
    auto opened = Store::open(dir.path());
    ASSERT_TRUE(opened) << opened.error().message;
    first.emplace(std::move(*opened));
  }

  auto second = Store::open(dir.path());
  ASSERT_FALSE(second);
  // The sentence is written out here, while the test with a second process compares with
  // kProfileAlreadyOpen. Between them they pin the text of that constant too.
  EXPECT_EQ(second.error().message,
            "This Quorveline profile is already open. Use a different profile folder to run two "
            "clients");

  // The refused open must leave the first store able to write and read.
  ASSERT_TRUE(first->set_setting<bool>("away", true));
  EXPECT_EQ(first->get_setting<bool>("away"), test::found<bool>(true));

  // Dropping the store frees the profile.
  first.reset();
  auto third = Store::open(dir.path());
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ(third->get_setting<bool>("away"), test::found<bool>(true));
}

TEST(StoreOpen, ProfileHeldByAnotherProcessIsRefusedUntilThatProcessEnds) {
  test::TempDir dir;
  test::ChildProcess child([&](const test::ChildProcess::Channel& parent) {
    auto store = Store::open(dir.path());
    // The outcome crosses as one byte, because an assertion that failed in the child would not be
    // counted in this process.
    parent.send(store ? 'y' : 'n');
    parent.receive();  // hold the profile until the test lets go
    return 0;
  });
  ASSERT_TRUE(child.started());
  // Waits for the child's byte before trying the folder. Without this the parent could win the
  // race for the lock, and the child would be the one refused.
  ASSERT_EQ(child.channel().receive(), 'y');

  auto refused = Store::open(dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kProfileAlreadyOpen);

  // The child ends without closing anything itself; the lock ends with the process.
  EXPECT_EQ(child.wait(), 0);
  auto reopened = Store::open(dir.path());
  EXPECT_TRUE(reopened) << reopened.error().message;
}

TEST(StoreOpen, FileThatIsNoDatabaseFailsAndLeavesTheLockFree) {
  test::TempDir dir;
  {
    std::ofstream text(dir.path() / "quorveline.sqlite3");
    text << "These are notes, not a database. They go on for a while so that the file is longer "
            "than a database header would be.\n";
  }
  // SQLite opens a file without looking at its contents, so the error appears only at the first
  // statement that has to read them.
  auto store = Store::open(dir.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message, "file is not a database");
  // A failed open has to let go of the profile lock, or the next try would be told that the
  // profile is already open. The lock taken here is a temporary and ends with the statement.
  EXPECT_TRUE(FileLock::try_acquire(dir.path() / "profile.lock"));
}

TEST(StoreOpen, FolderThatCannotBeMadeFailsWithTheSystemsReason) {
  test::TempDir dir;
  { std::ofstream(dir.path() / "plain-file") << "x"; }
  // The first path is the plain file itself, the second lies below it. Both end in the same system
  // error, and the message names the folder that was asked for, not the part of the path that
  // stood in the way.
  for (const fs::path& folder :
       {dir.path() / "plain-file", dir.path() / "plain-file" / "profile"}) {
    auto store = Store::open(folder);
    ASSERT_FALSE(store) << folder;
    EXPECT_EQ(store.error().message,
              "Could not create the folder \"" + folder.string() + "\": Not a directory.");
  }
}

// A relative folder whose name reads like an SQLite URI must still be a folder on disk.
TEST(StoreOpen, PathThatLooksLikeAUriIsAnOrdinaryPath) {
  test::TempDir dir;
  const fs::path previous = fs::current_path();
  // The working folder belongs to the whole process, so it must be put back however the test ends.
  // The destructor of restore does so even when an ASSERT returns early. Being declared after dir,
  // restore is destroyed first, so the process has left the temporary folder before dir goes.
  fs::current_path(dir.path());
  struct RestoreFolder {
    fs::path path;
    ~RestoreFolder() { fs::current_path(path); }
  } restore{previous};

  // Read as a URI, everything from the question mark on would be parameters, and the data would
  // not land in a folder of this name.
  const fs::path folder = "file:profile?mode=memory";
  {
    auto store = Store::open(folder);
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(store->set_setting<bool>("away", true));
  }
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "file:profile?mode=memory" / "quorveline.sqlite3"));
  // An absolute path starts with a slash and cannot be taken for a URI. Finding the value through
  // it shows that the relative path led to the same file on disk.
  auto reopened = Store::open(dir.path() / folder);
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(reopened->get_setting<bool>("away"), test::found<bool>(true));
}

}  // namespace
}  // namespace qv
