#include "store/rows.h"

namespace qv {

Result<std::int64_t> read_integer_column(const Statement& row, int index) {
  const ColumnType type = row.column_type(index);
  if (type != ColumnType::Integer) {
    // SQLite would quietly turn text or NULL into some number; a row like that was not
    // written by the store, and a made-up identifier is worse than a failed query.
    return fail(ErrorCode::Local, "Column " + std::to_string(index) + " holds " +
                                      std::string(storage_class_name(type)) +
                                      " where an integer was expected");
  }
  return row.column_int64(index);
}

Error blob_size_error(int index, std::size_t size, std::size_t expected) {
  return Error{"Column " + std::to_string(index) + " holds a blob of " + std::to_string(size) +
                   " bytes where " + std::to_string(expected) + " were expected",
               ErrorCode::Local};
}

}  // namespace qv
