/*
 * Drives finish_import with whole profiles built in a staging folder and checks either the
 * restored folder or the refusal. staged_profile makes the stage, builds and closes a TestProfile
 * in it and hands over ownership; finish_import then turns it into a folder in the data folder or
 * fails. Tests list the data folder before staging and again afterwards, so a stage that stayed
 * behind shows up as an extra name. The fixture's random source is drawn from in order, which the
 * test of a taken name relies on. The last test exercises the single-row readers on a small
 * database of its own.
 */
#include "backup/finish_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backup/stage_folder.h"
#include "store/profile_folders.h"
#include "store/sqlite.h"
#include "support/temp_dir.h"
#include "test_profile.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::kServerId;
using test::run_sql;

// Hidden entries count too, and a set makes the comparisons independent of directory order.
// Subfolders are listed by name but not entered.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class FinishImportTest : public testing::Test {
 protected:
  // A staging folder in the data folder holding a whole profile, closed, with `change` applied
  // to its database afterwards.
  StageFolder staged_profile(const std::function<void(test::TestProfile&)>& change = {}) {
    auto stage = make_stage_dir(data);
    EXPECT_TRUE(stage) << stage.error().message;
    test::TestProfile profile(stage->path());
    profile.build();
    // The change runs while the store is still open, and close() comes after it, so the import
    // gets a database that this profile no longer holds open.
    if (change) change(profile);
    profile.close();
    return std::move(*stage);
  }

  test::TempDir dir;
  const std::filesystem::path data = dir.path();
  // The same seed as preview in TheRestoredNameIsNeverTakenOver; nothing may draw from this source
  // before finish_import there, or the predicted name is wrong.
  SeededRandom random{test::filled32(0xF0)};
};

TEST_F(FinishImportTest, ARestoredProfileKeepsItsDataAndLosesTheDevicesOwn) {
  const std::set<std::string> before = names_in(data);
  auto restored = finish_import(data, staged_profile(), random);
  ASSERT_TRUE(restored) << restored.error().message;

  const std::string name = restored->filename().string();
  EXPECT_TRUE(is_restored_profile_name(name)) << name;
  // "restored-" is 9 characters, so the rest of the name must be hex digits alone.
  EXPECT_EQ(name.substr(9).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  EXPECT_TRUE(validate_profile_choice(data, name));
  std::set<std::string> after = names_in(data);
  // With the one new folder taken out the two listings must match, which also shows that the stage
  // is gone.
  after.erase(name);
  EXPECT_EQ(after, before);

  auto store = Store::open(*restored);
  ASSERT_TRUE(store) << store.error().message;
  Database& db = store->database();
  EXPECT_EQ(test::rows_of(db, "SELECT k FROM settings ORDER BY k"),
            (std::vector<std::string>{"identity", "layout-" + std::to_string(kServerId),
                                      "mail-owner-" + std::to_string(kServerId), "profile"}));
  // count(*) yields a row even for an empty table, so "0" says that the table is still there but
  // has no rows.
  EXPECT_EQ(test::rows_of(db, "SELECT count(*) FROM invites"), std::vector<std::string>{"0"});
  EXPECT_EQ(test::rows_of(db, "SELECT count(*) FROM mail_copies"), std::vector<std::string>{"0"});
  EXPECT_EQ(test::rows_of(db, "SELECT count(*) FROM drafts"), std::vector<std::string>{"0"});
  EXPECT_EQ(test::rows_of(db, "SELECT count(*) FROM log"), std::vector<std::string>{"1"});
  EXPECT_EQ(test::rows_of(db, "SELECT count(*) FROM posts"), std::vector<std::string>{"5"});
  EXPECT_EQ(test::rows_of(db, "SELECT ts FROM reads"), std::vector<std::string>{"1005"});
  auto kept = servers(*store);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->front().policy.server_id, kServerId);
  auto cards = contacts(*store, kServerId);
  ASSERT_TRUE(cards);
  EXPECT_EQ(cards->size(), 1u);
}

TEST_F(FinishImportTest, ARestoredDatabaseMustBeExactlyWhatThisProgramWrites) {
  using Change = std::function<void(test::TestProfile&)>;
  // The statement is captured by value because it runs only later, inside staged_profile, when the
  // parameter is gone.
  const auto sql = [](std::string statement) -> Change {
    return [statement](test::TestProfile& p) { run_sql(p.store(), statement); };
  };
  struct Case {
    const char* name;
    Change change;
    // Empty when the import must succeed.
    std::string error;
  };
  // The first seven cases alter the schema or its version, the others alter rows under an
  // unchanged schema.
  const Case cases[] = {
      {"another schema version", sql("PRAGMA user_version=2"), "Unsupported profile format"},
      {"a trigger", sql("CREATE TRIGGER t AFTER INSERT ON reads BEGIN DELETE FROM log; END"),
       "Unsupported profile format"},
      {"a view", sql("CREATE VIEW v AS SELECT * FROM log"), "Unsupported profile format"},
      {"an extra table", sql("CREATE TABLE extra(x)"), "Unsupported profile format"},
      {"an extra index", sql("CREATE INDEX extra ON log(ts)"), "Unsupported profile format"},
      {"a changed table",
       [](test::TestProfile& p) {
         // The table keeps its name, so a comparison of table names alone would not notice the new
         // definition.
         run_sql(p.store(), "DROP TABLE reads");
         run_sql(p.store(),
                 "CREATE TABLE reads(server INTEGER, channel INTEGER, ts INTEGER, "
                 "note TEXT DEFAULT (random()), PRIMARY KEY(server, channel))");
       },
       "Unsupported profile format"},
      {"a missing table", sql("DROP TABLE awaiting"), "Unsupported profile format"},
      {"no identity", sql("DELETE FROM settings WHERE k = 'identity'"), "Missing device identity"},
      {"an owned server with a mailbox and no owner key",
       [](test::TestProfile& p) {
         // A failed ASSERT_TRUE leaves only this lambda; staged_profile and the test go on.
         ASSERT_TRUE(p.store().delete_setting(setting_key::mail_owner(kServerId)));
       },
       "Missing owner key"},
      {"an owner key sealed for another identity",
       [](test::TestProfile& p) {
         // Sealed with a key from another seed under the profile's own server id, so an owner key
         // is found but the profile's identity cannot open it.
         StoreOwnerKeys keys(p.store());
         OwnerKey key;
         ASSERT_TRUE(
             store_owner_key(keys, SigningKey::from_seed(test::filled32(0x33)), kServerId, key,
                             p.random()));
       },
       "Could not unlock the private mailbox key"},
      {"a policy that does not verify",
       [](test::TestProfile& p) {
         SignedPolicy forged = p.make_policy("https://mail.example.org");
         // Changed after signing, so the signature no longer covers the name; save_server stores
         // it all the same.
         forged.policy.name = "Renamed behind the owner's back";
         ASSERT_TRUE(save_server(p.store(), forged, std::nullopt, false, p.clock()));
       },
       "Invalid signature"},
      // Only an owned server with a mailbox needs its key.
      {"an owned server without a mailbox and no owner key",
       [](test::TestProfile& p) {
         ASSERT_TRUE(
             save_server(p.store(), p.make_policy(std::nullopt), std::nullopt, false, p.clock()));
         ASSERT_TRUE(p.store().delete_setting(setting_key::mail_owner(kServerId)));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> before = names_in(data);
    StageFolder stage = staged_profile(c.change);
    // The local stage stays in scope until after the last check, so its destructor cannot be what
    // clears the folder away.
    auto restored = finish_import(data, std::move(stage), random);
    EXPECT_EQ(restored ? "" : restored.error().message, c.error);
    if (restored) {
      // An accepted profile is removed so that the listing matches again and the next case starts
      // from the same folder.
      std::filesystem::remove_all(*restored);
    }
    // A refused profile leaves nothing behind, the staging folder included.
    EXPECT_EQ(names_in(data), before);
  }
}

TEST_F(FinishImportTest, DamageTheQuickCheckSeesIsRefused) {
  const std::set<std::string> before = names_in(data);
  StageFolder stage = staged_profile([](test::TestProfile& p) {
    // Enough rows for the log to fill pages of its own near the end of the file.
    for (int i = 0; i < 200; ++i) {
      // Each row carries at least 316 random bytes, so 200 rows need over 63,000 bytes, more than
      // 15 pages of 4096.
      run_sql(p.store(), "INSERT INTO log(id, server, channel, ts, moderator, data) VALUES(" +
                             std::string("randomblob(16), 1, 1, ") + std::to_string(i) +
                             ", 0, randomblob(300))");
    }
    // Moves the rows from the write-ahead log into the main file, which is the one measured and
    // damaged below.
    run_sql(p.store(), "PRAGMA wal_checkpoint(TRUNCATE)");
  });
  const std::filesystem::path database = stage.path() / kProfileDatabaseFileName;
  const auto size = std::filesystem::file_size(database);
  {
    // The type byte of the second-to-last page: no b-tree page has this type.
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    // Outside page 1 the type byte is a page's first. With 40 pages, 163,840 - 8,192 = 155,648 is
    // the start of page 39.
    file.seekp(static_cast<std::streamoff>(size - 2 * 4096));
    file.put(static_cast<char>(0x77));
  }
  auto restored = finish_import(data, std::move(stage), random);
  EXPECT_EQ(restored ? "" : restored.error().message, "Damaged database");
  EXPECT_EQ(names_in(data), before);
}

TEST_F(FinishImportTest, TheRestoredNameIsNeverTakenOver) {
  // The first 16 bytes the source will draw name the folder.
  SeededRandom preview{test::filled32(0xF0)};
  ByteArray<16> drawn{};
  preview.fill(drawn);
  const std::filesystem::path taken = data / ("restored-" + to_hex(drawn));
  std::filesystem::create_directory(taken);
  test::write_file(taken / "keep", as_bytes("mine"));

  // A taken name is refused rather than replaced by another draw, but the 16 bytes are used up, so
  // a second call gets a new name.
  auto restored = finish_import(data, staged_profile(), random);
  EXPECT_EQ(restored ? "" : restored.error().message, "Please retry the import");
  EXPECT_EQ(names_in(taken), std::set<std::string>{"keep"});

  // The next draw is another name.
  auto again = finish_import(data, staged_profile(), random);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_NE(*again, taken);
}

TEST_F(FinishImportTest, RowReadersWantOneRowAndNoParameters) {
  auto database = Database::open(data / "rows.sqlite3", Database::Mode::ReadWriteCreate,
                                 std::chrono::milliseconds(100));
  ASSERT_TRUE(database);
  ASSERT_TRUE(database->execute_script("CREATE TABLE t(x); INSERT INTO t VALUES(7), (0);"));

  // The rows come as 7, then 0: the 7 gives true, and the second row neither counts nor makes the
  // call fail.
  auto flag = backup_row_flag(*database, "SELECT x FROM t ORDER BY x DESC");
  ASSERT_TRUE(flag);
  EXPECT_TRUE(*flag);
  auto text = backup_row_text(*database, "SELECT 'ok'");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "ok");

  // An unbound parameter would be NULL in SQLite and match nothing; both readers refuse such a
  // statement.
  EXPECT_FALSE(backup_row_flag(*database, "SELECT x FROM t WHERE x = ?"));
  EXPECT_FALSE(backup_row_text(*database, "SELECT 'ok' WHERE ?"));
  EXPECT_FALSE(backup_row_flag(*database, "SELECT x FROM t WHERE x > 100"));
  // Types are not converted: text is no flag, and an integer is no text.
  EXPECT_FALSE(backup_row_flag(*database, "SELECT 'seven'"));
  EXPECT_FALSE(backup_row_text(*database, "SELECT 7"));
}

}  // namespace
}  // namespace qv
