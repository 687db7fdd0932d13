// A thin layer over SQLite: a connection, its statements, and a transaction guard.
//
// Every failure comes back as an Error holding SQLite's own message ("database is locked",
// "file is not a database"), since that is what the store shows for database trouble.
//
// Statements come two ways. prepare() compiles a statement for one use. cached() hands out a
// statement from the connection's cache, keyed by its SQL text, so that a statement run over and
// over is compiled once per connection; the handle gives it back to the cache, reset and with its
// bindings cleared, when it goes out of scope. While a handle is out, its cache slot is empty: a
// second request for the same text meanwhile (a nested use) gets a fresh statement of its own
// rather than sharing one whose rows are still being read.
//
// Paths are never read as "file:" URIs: Debian's SQLite interprets URIs even without
// SQLITE_OPEN_URI, so open() makes every path absolute, and an absolute path cannot be one.
//
// Thread-safety: none. A Database and everything taken from it (statements, transactions) are
// used by one thread at a time, and must not outlive the Database.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qv {

namespace sqlite_detail {
struct Connection;
}  // namespace sqlite_detail

// SQLite's storage classes, with SQLite's own numbers.
enum class ColumnType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

// How error messages name a storage class: "an integer", "text", "a blob", "NULL".
std::string_view storage_class_name(ColumnType type);

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in the SQL text. Texts and blobs are copied by SQLite.
  Status bind_int64(int index, std::int64_t value);
  Status bind_text(int index, std::string_view text);
  Status bind_blob(int index, ByteSpan bytes);
  Status bind_null(int index);

  // One step: true when a row is ready to be read, false when the statement has finished.
  Result<bool> step();
  // Steps until the statement finishes, skipping any rows; the number of rows it changed.
  Result<int> execute();
  // Makes the statement ready to run again; the bindings are kept.
  void reset();

  // Columns count from 0. The readers of texts and blobs check the storage class and fail with
  // a column type error otherwise; their views stay valid until the next step or reset.
  int column_count() const;
  ColumnType column_type(int index) const;
  std::int64_t column_int64(int index) const;
  Result<ByteSpan> column_blob(int index) const;
  Result<std::string_view> column_text(int index) const;

 private:
  friend class Database;
  Statement(sqlite_detail::Connection* connection, sqlite3_stmt* statement, std::string cache_key,
            bool cached);
  Error error() const;
  Error column_type_error(int index, ColumnType expected) const;
  void release();

  sqlite_detail::Connection* connection_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  std::string cache_key_;  // the SQL text, when the statement returns to the cache
  bool cached_ = false;
};

class Database {
 public:
  enum class Mode {
    ReadWriteCreate,  // the file is created when missing
    ReadWrite,        // the file must exist
    ReadOnly,
  };

  // Opens `path` without a per-connection mutex and with extended result codes. A failure
  // leaves nothing open.
  static Result<Database> open(const std::filesystem::path& path, Mode mode,
                               std::chrono::milliseconds busy_timeout);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs statements separated by semicolons, in order, stopping at the first that fails (the
  // ones before it stay applied). Rows they return are dropped.
  Status execute_script(std::string_view sql);

  // A statement for one use; the SQL must hold exactly one statement.
  Result<Statement> prepare(std::string_view sql);
  // A statement from the connection's cache (see the top of this file).
  Result<Statement> cached(std::string_view sql);

  // Rows changed by the last INSERT, UPDATE or DELETE that finished on this connection.
  int changes() const;
  // Rows changed by every INSERT, UPDATE and DELETE finished on this connection since it
  // opened. It moves with every write, so what a reader cached from this connection is still
  // current while the number stays the same.
  std::int64_t total_changes() const;

  // For calls this layer does not wrap (the online backup, say).
  sqlite3* handle() const;

 private:
  explicit Database(std::unique_ptr<sqlite_detail::Connection> connection);
  Result<Statement> compile(std::string_view sql, std::string cache_key, bool cached);

  // On the heap so that statements keep a stable pointer to it when the Database moves.
  std::unique_ptr<sqlite_detail::Connection> connection_;
};

// A deferred transaction that rolls back unless committed. Nested use is an error of SQLite's
// ("cannot start a transaction within a transaction").
class Transaction {
 public:
  static Result<Transaction> begin(Database& database);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Once committed, or once a commit has failed (SQLite may keep the transaction open after a
  // failed COMMIT, so it is rolled back then), the guard does nothing more.
  Status commit();

 private:
  explicit Transaction(Database& database) : database_(&database) {}

  Database* database_;  // null once finished
};

}  // namespace qv
