// Helpers for the store's tests: reading a database as text, and running code in a child
// process that talks to the test through two pipes.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/result.h"
#include "store/sqlite.h"

namespace qv::test {

// What a successful read of a setting gives, for comparing whole results.
template <class T>
Result<std::optional<T>> found(T value) {
  return std::optional<T>(std::move(value));
}
template <class T>
Result<std::optional<T>> absent() {
  return std::optional<T>();
}

// Every row of `sql` as its columns separated by single spaces: integers in decimal, texts as
// they are, blobs in hexadecimal, NULL as "NULL". A failing statement gives one row "error: ...".
inline std::vector<std::string> rows(Database& database, std::string_view sql) {
  std::vector<std::string> out;
  auto statement = database.prepare(sql);
  if (!statement) return {"error: " + statement.error().message};
  for (;;) {
    auto row = statement->step();
    if (!row) return {"error: " + row.error().message};
    if (!*row) return out;
    std::string line;
    for (int i = 0; i < statement->column_count(); ++i) {
      if (i > 0) line += ' ';
      switch (statement->column_type(i)) {
        case ColumnType::Integer:
        case ColumnType::Float:
          line += std::to_string(statement->column_int64(i));
          break;
        case ColumnType::Text:
          line += *statement->column_text(i);
          break;
        case ColumnType::Blob:
          line += to_hex(*statement->column_blob(i));
          break;
        case ColumnType::Null:
          line += "NULL";
          break;
      }
    }
    out.push_back(std::move(line));
  }
}

// The rows of `sql` joined with ", ", for single-line comparisons.
inline std::string joined_rows(Database& database, std::string_view sql) {
  std::string out;
  for (const std::string& row : rows(database, sql)) {
    if (!out.empty()) out += ", ";
    out += row;
  }
  return out;
}

// A forked child running `body`, whose return value becomes its exit code. The child ends with
// _exit, so none of the parent's objects it inherited are destroyed twice. Both sides exchange
// single bytes; a receive gives 0 when nothing arrives within 10 seconds or the other side has
// closed its end.
class ChildProcess {
 public:
  class Channel {
   public:
    Channel(int in, int out) : in_(in), out_(out) {}
    void send(char byte) const { (void)!::write(out_, &byte, 1); }
    char receive() const {
      pollfd ready{in_, POLLIN, 0};
      if (::poll(&ready, 1, 10'000) != 1) return 0;
      char byte = 0;
      return ::read(in_, &byte, 1) == 1 ? byte : 0;
    }

   private:
    int in_;
    int out_;
  };

  explicit ChildProcess(const std::function<int(const Channel& parent)>& body) {
    int to_child[2];
    int to_parent[2];
    if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(to_parent[0]);
      const int code = body(Channel(to_child[0], to_parent[1]));
      ::_exit(code);
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);
    to_child_ = to_child[1];
    from_child_ = to_parent[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { (void)wait(); }

  bool started() const { return pid_ > 0; }
  Channel channel() const { return Channel(from_child_, to_child_); }

  // The child's exit code once it has ended; -1 when it did not end normally or is gone.
  int wait() {
    if (to_child_ >= 0) ::close(to_child_);
    to_child_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    const pid_t waited = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (from_child_ >= 0) ::close(from_child_);
    from_child_ = -1;
    if (waited < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace qv::test
