// A fixture for the store's tests: a fresh profile in a temporary folder, a clock that moves
// only when told to, and raw SQL for putting rows in place past the store's own writers
// (rows of tables another part of the store fills, or rows no writer of ours would make).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "store/store.h"
#include "store_test_support.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace qv::test {

// A value bound to a raw statement: an integer, a blob, a text, or NULL.
using SqlValue = std::variant<std::int64_t, Bytes, std::string, std::nullptr_t>;

// An identifier whose 16 bytes are all `fill`.
inline Id16 id16(std::uint8_t fill) {
  Id16 id;
  id.fill(fill);
  return id;
}

inline Bytes blob(ByteSpan bytes) { return Bytes(bytes.begin(), bytes.end()); }

class StoreFixture : public ::testing::Test {
 protected:
  static constexpr std::int64_t kNow = 1'700'000'000'000;

  void SetUp() override {
    auto opened = Store::open(dir_.path() / "profile");
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
  }

  Store& store() { return *store_; }
  Database& db() { return store_->database(); }

  // Runs one statement with `values` bound in order; a failure fails the test.
  void exec(std::string_view sql, std::initializer_list<SqlValue> values = {}) {
    auto statement = db().prepare(sql);
    ASSERT_TRUE(statement) << statement.error().message;
    int index = 1;
    for (const SqlValue& value : values) {
      Status bound;
      if (const auto* number = std::get_if<std::int64_t>(&value)) {
        bound = statement->bind_int64(index, *number);
      } else if (const auto* bytes = std::get_if<Bytes>(&value)) {
        bound = statement->bind_blob(index, *bytes);
      } else if (const auto* text = std::get_if<std::string>(&value)) {
        bound = statement->bind_text(index, *text);
      } else {
        bound = statement->bind_null(index);
      }
      ASSERT_TRUE(bound) << bound.error().message;
      ++index;
    }
    auto done = statement->execute();
    ASSERT_TRUE(done) << done.error().message << " in " << sql;
  }

  std::vector<std::string> rows(std::string_view sql) { return test::rows(db(), sql); }

  TempDir dir_;
  std::optional<Store> store_;
  ManualClock clock_{kNow};
};

}  // namespace qv::test
