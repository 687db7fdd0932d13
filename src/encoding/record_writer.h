// RecordWriter: appends values in the compact record encoding to one growable buffer.
//
// The encoding carries no field names, tags or padding: a record is its fields in declared
// order, each in the form of its kind. Unsigned integers are LEB128 varints (shortest form),
// signed ones zigzag-encoded, texts and byte strings are count-prefixed, fixed arrays are raw,
// options are a 0/1 tag, enums a u32 varint index, and maps and sets are written in ascending
// order so that equal records give equal bytes (signatures rely on it).
//
// Writing cannot fail: every length is known before it is written, and running out of memory
// ends the process. Not thread-safe; use one writer per thread.
#pragma once

#include <cassert>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "crypto/public_key.h"
#include "encoding/u128.h"
#include "platform/bytes.h"

namespace qv {

class RecordWriter {
 public:
  RecordWriter() = default;
  explicit RecordWriter(std::size_t reserve) { out_.reserve(reserve); }

  void write_u8(std::uint8_t value) { out_.push_back(value); }
  void write_bool(bool value) { out_.push_back(value ? 1 : 0); }
  void write_varint(std::uint64_t value);
  void write_varint_u128(U128 value);
  void write_zigzag(std::int64_t value);
  void write_f32(float value);
  void write_count(std::size_t count) { write_varint(count); }

  // Count of UTF-8 bytes, then the bytes. The caller hands in valid UTF-8.
  void write_string(std::string_view text);
  // Count, then the bytes.
  void write_bytes(ByteSpan bytes);
  // The bytes alone: fixed-size arrays and pre-encoded fields.
  void write_raw(ByteSpan bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

  void write_id16(const Id16& id) { write_raw(id); }
  void write_bytes24(const Bytes24& value) { write_raw(value); }
  void write_bytes32(const Bytes32& value) { write_raw(value); }
  void write_signature(const Signature& value) { write_raw(value); }
  void write_public_key(const PublicKey& key) { write_raw(key.bytes); }

  void write_option_tag(bool present) { write_bool(present); }
  void write_option_u64(const std::optional<std::uint64_t>& value);
  void write_option_id16(const std::optional<Id16>& id) {
    write_option(id, [](RecordWriter& out, const Id16& value) { out.write_id16(value); });
  }
  template <class T, class F>
  void write_option(const std::optional<T>& value, F&& write_value) {
    write_option_tag(value.has_value());
    if (value) write_value(*this, *value);
  }

  // An enum variant index below 128 (one byte) followed by a byte string.
  void write_tagged_bytes(std::uint32_t index, ByteSpan bytes) {
    assert(index < 128);
    write_u8(static_cast<std::uint8_t>(index));
    write_bytes(bytes);
  }

  template <class T, class F>
  void write_list(const std::vector<T>& items, F&& write_item) {
    write_count(items.size());
    for (const T& item : items) write_item(*this, item);
  }

  // std::map and std::set iterate in ascending order, which is the canonical order.
  template <class K, class V, class FK, class FV>
  void write_map(const std::map<K, V>& entries, FK&& write_key, FV&& write_value) {
    write_count(entries.size());
    for (const auto& [key, value] : entries) {
      write_key(*this, key);
      write_value(*this, value);
    }
  }
  template <class K, class F>
  void write_set(const std::set<K>& members, F&& write_member) {
    write_count(members.size());
    for (const K& member : members) write_member(*this, member);
  }

  const Bytes& bytes() const { return out_; }
  std::size_t size() const { return out_.size(); }
  Bytes take() && { return std::move(out_); }

 private:
  Bytes out_;
};

}  // namespace qv
