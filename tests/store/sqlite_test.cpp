/*
 * Exercises the SQLite wrapper against a real database file: the statement cache, the change
 * counter, transactions and the errors handed back. Every test starts with an empty table t of one
 * integer column. A statement from cached() is free for reuse once its handle leaves scope, so the
 * scopes in the tests are part of what is checked. Failures carry both a sentence and a code, and
 * the last two tests look at these in turn.
 */
#include "store/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/rows.h"
#include "store_test_support.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::joined_rows;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir_.path() / "test.sqlite3", Database::Mode::ReadWriteCreate,
                                 std::chrono::milliseconds(0));
    ASSERT_TRUE(opened) << opened.error().message;
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db().execute_script("CREATE TABLE t(n INTEGER)"));
  }

  Database& db() { return *db_; }

  // Statements the connection has compiled and not finalized.
  int live_statements() {
    int count = 0;
    // Passing null asks SQLite for the connection's first statement, and null comes back after the
    // last one.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db().handle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(db().handle(), s)) {
      ++count;
    }
    return count;
  }

  // Declared first and destroyed last, so the connection closes before its folder goes.
  test::TempDir dir_;
  std::optional<Database> db_;
};

TEST_F(SqliteTest, CachedStatementIsCompiledOnceAndComesBackClean) {
  for (int round = 0; round < 3; ++round) {
    // Each round ends with a value bound and a row pending. If the binding of round 0 survived,
    // round 1 would read 0 below where NULL is expected.
    auto select = db().cached("SELECT ?");
    ASSERT_TRUE(select);
    // Bindings of the previous use are gone: an unbound parameter reads as NULL.
    ASSERT_EQ(select->step(), Result<bool>(true));
    EXPECT_EQ(select->column_type(0), ColumnType::Null) << round;
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    select->reset();
    ASSERT_TRUE(select->bind_int64(1, round));
    ASSERT_EQ(select->step(), Result<bool>(true));
    EXPECT_EQ(select->column_int64(0), round);
  }
  // Three rounds, one compiled statement: a cache that missed each time and kept the results would
  // show three.
  EXPECT_EQ(live_statements(), 1);
}

TEST_F(SqliteTest, NestedUseOfTheSameTextGetsAStatementOfItsOwn) {
  ASSERT_TRUE(db().execute_script("INSERT INTO t VALUES(1),(2),(3)"));
  const char* kSql = "SELECT n FROM t WHERE n >= ? ORDER BY n";
  auto outer = db().cached(kSql);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(outer->bind_int64(1, 1));
  std::vector<std::int64_t> seen;
  // The end of the rows and an error both leave this loop, so the check of seen after it is what
  // catches an early stop.
  while (outer->step() == Result<bool>(true)) {
    seen.push_back(outer->column_int64(0));
    // outer is still in the middle of its rows. Were the same statement handed out again, binding
    // 3 and stepping it would move outer too, and seen would not come to 1, 2, 3.
    auto inner = db().cached(kSql);
    ASSERT_TRUE(inner);
    ASSERT_TRUE(inner->bind_int64(1, 3));
    ASSERT_EQ(inner->step(), Result<bool>(true));
    EXPECT_EQ(inner->column_int64(0), 3);
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(SqliteTest, TotalChangesMovesWithEveryWriteAndOnlyThen) {
  const std::int64_t start = db().total_changes();
  ASSERT_TRUE(db().execute_script("SELECT * FROM t; SELECT count(*) FROM t"));
  EXPECT_EQ(db().total_changes(), start);
  std::int64_t last = start;
  // The order matters, since a write that touches no row leaves the count alone. The insert adds 1
  // and 2, the update finds the 2 and makes it 3, and the delete then has two rows to remove.
  for (const char* write : {"INSERT INTO t VALUES(1),(2)", "UPDATE t SET n = n + 1 WHERE n = 2",
                            "DELETE FROM t"}) {
    SCOPED_TRACE(write);
    ASSERT_TRUE(db().execute_script(write));
    EXPECT_GT(db().total_changes(), last);
    last = db().total_changes();
  }
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  {
    // Leaves the block without commit(), so its destructor rolls back the insert of 1. The begin
    // in between is refused because SQLite does not nest BEGIN.
    auto dropped = Transaction::begin(db());
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(db().execute_script("INSERT INTO t VALUES(1)"));
    EXPECT_EQ(Transaction::begin(db()).error().message,
              "cannot start a transaction within a transaction");
  }
  {
    auto kept = Transaction::begin(db());
    ASSERT_TRUE(kept);
    ASSERT_TRUE(db().execute_script("INSERT INTO t VALUES(2)"));
    ASSERT_TRUE(kept->commit());
  }
  EXPECT_EQ(joined_rows(db(), "SELECT n FROM t"), "2");
}

TEST_F(SqliteTest, RefusalsCarrySqlitesMessage) {
  EXPECT_EQ(db().prepare("SELECT nope FROM t").error().message, "no such column: nope");
  // SQLite alone would compile the first statement and report the rest as a tail, so this refusal
  // is the wrapper's own.
  EXPECT_FALSE(db().prepare("SELECT 1; SELECT 2"));
  EXPECT_EQ(db().execute_script("INSERT INTO missing VALUES(1)").error().message,
            "no such table: missing");
  // ReadWrite does not create a missing file, unlike the ReadWriteCreate used in SetUp.
  auto opened = Database::open(dir_.path() / "absent.sqlite3", Database::Mode::ReadWrite,
                               std::chrono::milliseconds(0));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "unable to open database file");
}

// What the database says is about this device: the node keeps such sentences from its peers,
// and it knows them by their kind alone.
TEST_F(SqliteTest, EveryFailureOfTheDatabaseIsLocal) {
  // An INTEGER column converts text only where it looks like a number, so 'text' is stored as
  // text.
  ASSERT_TRUE(db().execute_script("INSERT INTO t VALUES('text'); CREATE TABLE b(v BLOB);"
                                  "INSERT INTO b VALUES(x'0102')"));
  auto text_row = db().prepare("SELECT n FROM t");
  // Columns can be read only once step() has reached a row; the star takes the bool out of its
  // result.
  ASSERT_TRUE(text_row && *text_row->step());
  auto blob_row = db().prepare("SELECT v FROM b");
  ASSERT_TRUE(blob_row && *blob_row->step());
  // The calls return results of different types. Dropping the value lets their errors stand in one
  // table.
  const auto status_of = [](const auto& result) -> Status {
    if (result) return ok();
    return tl::unexpected(result.error());
  };
  const std::pair<const char*, Status> failures[] = {
      {"a statement that does not compile", status_of(db().prepare("SELECT nope FROM t"))},
      {"a script that fails", db().execute_script("INSERT INTO missing VALUES(1)")},
      {"a column of another storage class", status_of(text_row->column_blob(0))},
      {"text where an integer belongs", status_of(read_integer_column(*text_row, 0))},
      {"a blob of the wrong size", status_of(read_fixed_blob_column<32>(*blob_row, 0))},
  };
  for (const auto& [what, failure] : failures) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().code, ErrorCode::Local) << failure.error().message;
  }
}

}  // namespace
}  // namespace qv
