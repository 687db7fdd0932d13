/*
 * Wraps a SQLite connection, its prepared statements and its transactions in owning types that
 * hand failures back as values. Database owns a Connection on the heap, and each Statement keeps a
 * bare pointer to it, so a Database may be moved while statements are in use but must outlive
 * them. A cached statement leaves the connection's cache while it is used and returns, reset, when
 * its Statement is released. A Transaction rolls back on destruction unless commit was called.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/quoted_path.h"

namespace qv {

namespace sqlite_detail {

// Holds the open handle and the idle cached statements. It cannot be copied, since two copies
// would finalize the same statements and close the same handle.
struct Connection {
  struct CachedStatement {
    std::string sql;
    sqlite3_stmt* statement;
  };

  // Enough for every fixed statement of the store; the list queries whose text depends on a
  // number of channels make more, and the least recently used ones are dropped then.
  static constexpr std::size_t kCacheCapacity = 64;

  explicit Connection(sqlite3* opened) : db(opened) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    for (CachedStatement& entry : cache) sqlite3_finalize(entry.statement);
    // close_v2 rather than close: a statement that was not finalized (a bug elsewhere) then
    // delays the close instead of leaking the connection.
    sqlite3_close_v2(db);
  }

  // Takes the statement for `sql` out of the cache; null when there is none.
  sqlite3_stmt* take(std::string_view sql, std::string& key_out) {
    // The text is compared byte for byte, so the same query with other spacing is a separate
    // entry.
    auto it = std::find_if(cache.begin(), cache.end(),
                           [&](const CachedStatement& entry) { return entry.sql == sql; });
    if (it == cache.end()) return nullptr;
    sqlite3_stmt* statement = it->statement;
    key_out = std::move(it->sql);
    // Erasing the entry gives the caller sole use. A nested request for the same text finds
    // nothing and compiles its own copy, rather than disturbing a statement that is still being
    // stepped.
    cache.erase(it);
    return statement;
  }

  // Puts a reset statement back, as the most recently used one.
  void give_back(std::string key, sqlite3_stmt* statement) {
    const bool already_there = std::any_of(
        cache.begin(), cache.end(), [&](const CachedStatement& entry) { return entry.sql == key; });
    if (already_there) {
      // A nested use of the same text compiled a second copy; one is enough.
      sqlite3_finalize(statement);
      return;
    }
    cache.push_back(CachedStatement{std::move(key), statement});
    // With 64 entries held, the 65th goes in at the back and the front one, unused for longest, is
    // finalized.
    if (cache.size() > kCacheCapacity) {
      sqlite3_finalize(cache.front().statement);
      cache.erase(cache.begin());
    }
  }

  sqlite3* db;
  std::vector<CachedStatement> cache;  // least recently used first
};

}  // namespace sqlite_detail

namespace {

// SQLite keeps only the message of the latest call on the connection, so this must run before
// another call is made on it.
Error database_error(sqlite3* db) { return Error{sqlite3_errmsg(db), ErrorCode::Local}; }

// A second statement, a comment or a stray semicolon counts as not blank. The cast is needed
// because isspace is undefined for negative char values.
bool only_blanks(const char* text) {
  for (; *text != '\0'; ++text) {
    if (!std::isspace(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

}  // namespace

// --- Statement ---

Statement::Statement(sqlite_detail::Connection* connection, sqlite3_stmt* statement,
                     std::string cache_key, bool cached)
    : connection_(connection),
      statement_(statement),
      cache_key_(std::move(cache_key)),
      cached_(cached) {}

// The null statement left in `other` makes its release do nothing, so the statement is given back
// or finalized once.
Statement::Statement(Statement&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)),
      cache_key_(std::move(other.cache_key_)),
      cached_(other.cached_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back to its cache or is finalized before the members are
    // overwritten.
    release();
    connection_ = std::exchange(other.connection_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
    cache_key_ = std::move(other.cache_key_);
    cached_ = other.cached_;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (statement_ == nullptr) return;
  if (cached_) {
    // The reset also ends the statement's read of the database, which would otherwise keep a
    // WAL snapshot pinned until its next use.
    sqlite3_reset(statement_);
    // A reset keeps the bound values. Clearing them stops the next user of this text from running
    // with old ones; a parameter left unbound is then NULL.
    sqlite3_clear_bindings(statement_);
    connection_->give_back(std::move(cache_key_), statement_);
  } else {
    sqlite3_finalize(statement_);
  }
  statement_ = nullptr;
}

Error Statement::error() const { return database_error(sqlite3_db_handle(statement_)); }

// Parameter indexes start at 1, while the column indexes of the readers below start at 0.
Status Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) return tl::unexpected(error());
  return ok();
}

Status Statement::bind_text(int index, std::string_view text) {
  // A null pointer would bind NULL instead of an empty text.
  const char* data = text.empty() ? "" : text.data();
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away before the statement runs.
  if (sqlite3_bind_text64(statement_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return tl::unexpected(error());
  }
  return ok();
}

Status Statement::bind_blob(int index, ByteSpan bytes) {
  // A null pointer would bind NULL instead of an empty blob.
  static const std::uint8_t kNothing = 0;
  const void* data = bytes.empty() ? &kNothing : bytes.data();
  if (sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK) {
    return tl::unexpected(error());
  }
  return ok();
}

Status Statement::bind_null(int index) {
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) return tl::unexpected(error());
  return ok();
}

// True means a row is ready to read, false that the statement has finished. Every other code, a
// busy database included, becomes an error.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(error());
}

// Steps to the end and discards any rows, because a statement has done all its work only when
// SQLite reports it done.
Result<int> Statement::execute() {
  for (;;) {
    QV_TRY(const bool row, step());
    if (!row) break;
  }
  // This counts the rows of the connection's latest INSERT, UPDATE or DELETE, so after a SELECT it
  // is a leftover number. An UPDATE that matches nothing succeeds with 0, which spend_invite
  // depends on.
  return sqlite3_changes(sqlite3_db_handle(statement_));
}

// Bindings survive, so the statement can run again with the same values. The ignored code only
// repeats a failure that step already returned.
void Statement::reset() { sqlite3_reset(statement_); }

int Statement::column_count() const { return sqlite3_column_count(statement_); }

ColumnType Statement::column_type(int index) const {
  // The cast requires ColumnType's values to equal SQLite's own type codes.
  return static_cast<ColumnType>(sqlite3_column_type(statement_, index));
}

std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(statement_, index);
}

// For example: Column "data" holds NULL where a blob was expected. The index stands in when SQLite
// gives no name.
Error Statement::column_type_error(int index, ColumnType expected) const {
  const char* name = sqlite3_column_name(statement_, index);
  std::string message = "Column ";
  message += name != nullptr ? "\"" + std::string(name) + "\"" : std::to_string(index);
  message += " holds ";
  message += storage_class_name(column_type(index));
  message += " where ";
  message += storage_class_name(expected);
  message += " was expected";
  return Error{std::move(message), ErrorCode::Local};
}

Result<ByteSpan> Statement::column_blob(int index) const {
  // Checked first because SQLite would otherwise convert a number or text to a blob without an
  // error.
  if (column_type(index) != ColumnType::Blob) {
    return tl::unexpected(column_type_error(index, ColumnType::Blob));
  }
  const void* data = sqlite3_column_blob(statement_, index);
  const int size = sqlite3_column_bytes(statement_, index);
  if (data == nullptr || size <= 0) return ByteSpan{};  // an empty blob comes back as null
  // The span points into SQLite's memory and ends with the next step, reset or release of this
  // statement; a caller that needs the bytes longer must copy them.
  return ByteSpan(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

Result<std::string_view> Statement::column_text(int index) const {
  if (column_type(index) != ColumnType::Text) {
    return tl::unexpected(column_type_error(index, ColumnType::Text));
  }
  // The text is fetched before its size, since fetching may convert the encoding and so change the
  // byte count.
  const unsigned char* data = sqlite3_column_text(statement_, index);
  const int size = sqlite3_column_bytes(statement_, index);
  if (data == nullptr || size <= 0) return std::string_view{};
  return std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

// --- Database ---

Database::Database(std::unique_ptr<sqlite_detail::Connection> connection)
    : connection_(std::move(connection)) {}

// Defaulted here because unique_ptr needs the complete Connection type to delete it. A move leaves
// the Connection at its address, so the pointers in live statements stay valid.
Database::Database(Database&& other) noexcept = default;
Database& Database::operator=(Database&& other) noexcept = default;
Database::~Database() = default;

Result<Database> Database::open(const std::filesystem::path& path, Mode mode,
                                std::chrono::milliseconds busy_timeout) {
  std::error_code failure;
  // An absolute path also keeps SQLite from giving a name such as ":memory:" its special meaning;
  // it becomes an ordinary file in the current folder.
  const std::filesystem::path absolute = std::filesystem::absolute(path, failure);
  if (failure) {
    return os_failure("Could not resolve the path " + quoted(path), failure.value());
  }

  // SQLite then does no locking of its own on this connection, so the Database and its statements
  // must be used by one thread at a time.
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case Mode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Mode::ReadWrite:
      // Without the create flag, a missing file is an error instead of a new empty database.
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Mode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(absolute.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and has to be closed.
    // The message is copied before the close; closing a null handle does nothing.
    Error error{db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return tl::unexpected(std::move(error));
  }
  // From here on the Connection owns the handle, so an early return closes it.
  auto connection = std::make_unique<sqlite_detail::Connection>(db);
  sqlite3_extended_result_codes(db, 1);
  // SQLite takes an int. A negative timeout becomes 0, meaning no waiting, and the upper limit of
  // 2^30 ms is about 12 days.
  const auto timeout_ms =
      std::clamp<std::chrono::milliseconds::rep>(busy_timeout.count(), 0, 1 << 30);
  if (sqlite3_busy_timeout(db, static_cast<int>(timeout_ms)) != SQLITE_OK) {
    return tl::unexpected(database_error(db));
  }
  return Database(std::move(connection));
}

// Runs the statements in order and stops at the first failure. What earlier ones did stays, unless
// the script runs inside a transaction that is rolled back.
Status Database::execute_script(std::string_view sql) {
  const std::string text(sql);  // sqlite3_exec wants a terminated string
  char* message = nullptr;
  if (sqlite3_exec(connection_->db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error error{message != nullptr ? message : sqlite3_errmsg(connection_->db), ErrorCode::Local};
    sqlite3_free(message);
    return tl::unexpected(std::move(error));
  }
  return ok();
}

Result<Statement> Database::prepare(std::string_view sql) { return compile(sql, {}, false); }

Result<Statement> Database::cached(std::string_view sql) {
  std::string key;
  if (sqlite3_stmt* statement = connection_->take(sql, key)) {
    return Statement(connection_.get(), statement, std::move(key), true);
  }
  // A newly compiled statement enters the cache only when its Statement is released.
  return compile(sql, std::string(sql), true);
}

Result<Statement> Database::compile(std::string_view sql, std::string cache_key, bool cached) {
  const std::string text(sql);  // so that the rest after the statement can be checked
  sqlite3_stmt* statement = nullptr;
  const char* rest = nullptr;
  const unsigned flags = cached ? SQLITE_PREPARE_PERSISTENT : 0;
  // The length includes the terminating zero, which spares SQLite a copy of the text.
  if (sqlite3_prepare_v3(connection_->db, text.c_str(), static_cast<int>(text.size() + 1), flags,
                         &statement, &rest) != SQLITE_OK) {
    return tl::unexpected(database_error(connection_->db));
  }
  // Empty text or a lone comment compiles to a null statement. For "DELETE FROM a; DELETE FROM b"
  // SQLite compiles the first part only, and the rest would be silently skipped without this
  // check.
  if (statement == nullptr || (rest != nullptr && !only_blanks(rest))) {
    sqlite3_finalize(statement);
    return fail("A prepared statement must hold exactly one SQL statement");
  }
  return Statement(connection_.get(), statement, std::move(cache_key), cached);
}

int Database::changes() const { return sqlite3_changes(connection_->db); }

std::int64_t Database::total_changes() const { return sqlite3_total_changes64(connection_->db); }

// The connection keeps ownership: the caller must not close the handle or use it after the
// Database is gone.
sqlite3* Database::handle() const { return connection_->db; }

// --- Transaction ---

Result<Transaction> Transaction::begin(Database& database) {
  // DEFERRED takes no lock yet, so a conflict with another writer shows up at a later statement.
  // SQLite does not nest BEGIN, so a second transaction on the same connection fails here.
  QV_CHECK(database.execute_script("BEGIN DEFERRED"));
  return Transaction(database);
}

Transaction::Transaction(Transaction&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)) {}

// Reached with a live pointer when a caller returns early on an error, which undoes everything
// since begin.
Transaction::~Transaction() {
  if (database_ != nullptr) (void)database_->execute_script("ROLLBACK");
}

Status Transaction::commit() {
  // Cleared first, so that neither the destructor nor a second commit acts on a transaction that
  // has ended.
  Database* database = std::exchange(database_, nullptr);
  if (database == nullptr) return fail("The transaction has already ended");
  Status committed = database->execute_script("COMMIT");
  // A COMMIT that fails, for instance on a busy database, can leave the transaction open, and the
  // next BEGIN would then fail. The caller still gets the COMMIT's error.
  if (!committed) (void)database->execute_script("ROLLBACK");
  return committed;
}

// The names carry their article so that they fit straight into the column error messages.
std::string_view storage_class_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "an integer";
    case ColumnType::Float:
      return "a floating-point number";
    case ColumnType::Text:
      return "text";
    case ColumnType::Blob:
      return "a blob";
    case ColumnType::Null:
      break;
  }
  return "NULL";
}

}  // namespace qv
