// Binding identifiers and reading the rows of the store's list queries.
//
// Server and channel identifiers are unsigned 64-bit values, but SQLite integers are signed, so
// they are bound with the same bits: an identifier of 2^63 or more is stored as a negative
// number, and every query of the store must bind it the same way to find it again.
//
// A list query converts each column of each row to the type it expects and decodes its record
// columns; the first row that fails ends the whole query with that error, so that a caller
// never takes part of a list for all of it. The readers below are that conversion, one column
// at a time: an integer column must hold an integer, a blob column a blob (of exactly the
// expected size where the size is fixed), and a record column a blob that decodes.
//
// Thread-safety: pure functions over a statement that the calling thread owns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "encoding/codec.h"
#include "platform/bytes.h"
#include "platform/result.h"
#include "store/sqlite.h"

namespace qv {

// The bits of a server or channel identifier as the store keeps them.
inline std::int64_t stored_id(std::uint64_t id) { return static_cast<std::int64_t>(id); }

inline Status bind_id(Statement& statement, int index, std::uint64_t id) {
  return statement.bind_int64(index, stored_id(id));
}

// Column `index` as an integer; another storage class, NULL included, fails.
Result<std::int64_t> read_integer_column(const Statement& row, int index);

// A server or channel identifier, read back with the bits it was bound with.
inline Result<std::uint64_t> read_id_column(const Statement& row, int index) {
  QV_TRY(const std::int64_t value, read_integer_column(row, index));
  return static_cast<std::uint64_t>(value);
}

// The error for a blob column of `size` bytes where exactly `expected` were wanted.
Error blob_size_error(int index, std::size_t size, std::size_t expected);

// A blob of exactly N bytes (16-byte identifiers, 32-byte credentials).
template <std::size_t N>
Result<ByteArray<N>> read_fixed_blob_column(const Statement& row, int index) {
  QV_TRY(const ByteSpan blob, row.column_blob(index));
  if (blob.size() != N) return tl::unexpected(blob_size_error(index, blob.size(), N));
  ByteArray<N> out;
  std::copy(blob.begin(), blob.end(), out.begin());
  return out;
}

// A blob holding one record T; what follows a complete record is ignored, as everywhere the
// store reads records back.
template <class T>
Result<T> read_record_column(const Statement& row, int index) {
  QV_TRY(const ByteSpan blob, row.column_blob(index));
  QV_TRY(T record, from_bytes<T>(blob));
  return record;
}

}  // namespace qv
