// RecordReader: reads values of the record encoding (see record_writer.h) from a borrowed span.
//
// Each read consumes exactly the bytes of its value or fails with a DecodeError; after a failure
// the reader's position is meaningless and the reader should be dropped. Readers are lenient
// where the format allows it: a varint longer than its shortest form is accepted while it fits
// its width, map entries and set members may come in any order (the result is sorted; a repeated
// map key keeps the value read last, a repeated member is kept once).
//
// A count read from the input never makes the reader reserve more than about 1 MiB before the
// elements are actually there, and nothing at all when the count exceeds the bytes left.
//
// Not thread-safe; the borrowed bytes must outlive the reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "crypto/public_key.h"
#include "encoding/decode_error.h"
#include "encoding/u128.h"
#include "platform/bytes.h"

namespace qv {

class RecordReader;

namespace detail {
// The value type of an element reader `DecodeResult<T>(RecordReader&)`.
template <class F>
struct DecodedValue {
  using type = typename std::invoke_result_t<F&, RecordReader&>::value_type;
};
}  // namespace detail

class RecordReader {
 public:
  // The most a count may make a reader reserve up front.
  static constexpr std::size_t kReserveCap = 1 << 20;

  explicit RecordReader(ByteSpan input) : pos_(input.data()), end_(input.data() + input.size()) {}

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }
  bool at_end() const { return pos_ == end_; }
  ByteSpan rest() const { return {pos_, remaining()}; }

  DecodeResult<std::uint8_t> read_u8();
  DecodeResult<bool> read_bool();
  DecodeResult<std::uint16_t> read_varint_u16();
  DecodeResult<std::uint32_t> read_varint_u32();
  DecodeResult<std::uint64_t> read_varint_u64();
  DecodeResult<U128> read_varint_u128();
  DecodeResult<std::int64_t> read_zigzag();
  DecodeResult<float> read_f32();
  DecodeResult<std::uint64_t> read_count() { return read_varint_u64(); }

  DecodeResult<std::string> read_string();
  // `count` bytes copied out; the caller has read the count.
  DecodeResult<Bytes> read_byte_vec(std::uint64_t count);
  // A count, then that many bytes.
  DecodeResult<Bytes> read_bytes();
  // `count` bytes borrowed from the input.
  DecodeResult<ByteSpan> read_raw(std::uint64_t count);

  template <std::size_t N>
  DecodeResult<ByteArray<N>> read_array() {
    if (remaining() < N) return decode_fail(DecodeErrorKind::UnexpectedEnd);
    ByteArray<N> out;
    std::copy(pos_, pos_ + N, out.begin());
    pos_ += N;
    return out;
  }
  DecodeResult<Id16> read_id16() { return read_array<16>(); }
  DecodeResult<Bytes24> read_bytes24() { return read_array<24>(); }
  DecodeResult<Bytes32> read_bytes32() { return read_array<32>(); }
  DecodeResult<Signature> read_signature() { return read_array<64>(); }
  // 32 bytes that must decode to a point of the Ed25519 curve (else Custom).
  DecodeResult<PublicKey> read_public_key();

  // An enum variant index, refused with Custom unless below `variant_count`.
  DecodeResult<std::uint32_t> read_enum_index(std::uint32_t variant_count);

  // An option tag: true when a value follows.
  DecodeResult<bool> read_option_tag();
  DecodeResult<std::optional<std::uint64_t>> read_option_u64();
  DecodeResult<std::optional<Id16>> read_option_id16() {
    return read_option([](RecordReader& in) { return in.read_id16(); });
  }
  template <class F>
  auto read_option(F&& read_value) -> DecodeResult<std::optional<typename detail::DecodedValue<F>::type>> {
    using T = typename detail::DecodedValue<F>::type;
    QV_TRY(const bool present, read_option_tag());
    if (!present) return std::optional<T>{};
    QV_TRY(T value, read_value(*this));
    return std::optional<T>(std::move(value));
  }

  // How many elements of `element_size` bytes in memory a count may reserve up front.
  std::size_t reserve_hint(std::uint64_t count, std::size_t element_size) const {
    if (count > remaining()) return 0;
    const std::size_t cap = kReserveCap / std::max<std::size_t>(element_size, 1);
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
  }

  template <class F>
  auto read_list(F&& read_item) -> DecodeResult<std::vector<typename detail::DecodedValue<F>::type>> {
    using T = typename detail::DecodedValue<F>::type;
    QV_TRY(const std::uint64_t count, read_count());
    std::vector<T> items;
    items.reserve(reserve_hint(count, sizeof(T)));
    for (std::uint64_t i = 0; i < count; ++i) {
      QV_TRY(T item, read_item(*this));
      items.push_back(std::move(item));
    }
    return items;
  }

  template <class FK, class FV>
  auto read_map(FK&& read_key, FV&& read_value)
      -> DecodeResult<std::map<typename detail::DecodedValue<FK>::type, typename detail::DecodedValue<FV>::type>> {
    using K = typename detail::DecodedValue<FK>::type;
    using V = typename detail::DecodedValue<FV>::type;
    QV_TRY(const std::uint64_t count, read_count());
    std::map<K, V> entries;
    for (std::uint64_t i = 0; i < count; ++i) {
      QV_TRY(K key, read_key(*this));
      QV_TRY(V value, read_value(*this));
      entries.insert_or_assign(std::move(key), std::move(value));
    }
    return entries;
  }

  template <class F>
  auto read_set(F&& read_member) -> DecodeResult<std::set<typename detail::DecodedValue<F>::type>> {
    using K = typename detail::DecodedValue<F>::type;
    QV_TRY(const std::uint64_t count, read_count());
    std::set<K> members;
    for (std::uint64_t i = 0; i < count; ++i) {
      QV_TRY(K member, read_member(*this));
      members.insert(std::move(member));
    }
    return members;
  }

 private:
  template <class T, int kMaxBytes, std::uint8_t kLastLimit>
  DecodeResult<T> read_varint();

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
};

}  // namespace qv
