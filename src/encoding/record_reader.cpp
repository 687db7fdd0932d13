/*
 * Turns the borrowed bytes into values by moving one cursor towards a fixed end. Each composite
 * read is built from smaller ones, so the bounds checks sit in the few functions that touch the
 * cursor, and QV_TRY passes the first failure up unchanged. Checks on content, such as UTF-8 or a
 * curve point, run after the bytes have been consumed.
 */
#include "encoding/record_reader.h"

#include <cstring>

#include "crypto/edwards_point.h"
#include "encoding/utf8.h"

namespace qv {

// Collects 7-bit groups, lowest first: AC 02 gives 0x2C | 2 << 7 = 300. kLastLimit is the largest
// value the final permitted byte may hold; for 16 bits, two bytes supply 14 bits, leaving 2, hence
// 0x03. Being below 0x80, it also refuses a continuation bit there.
template <class T, int kMaxBytes, std::uint8_t kLastLimit>
DecodeResult<T> RecordReader::read_varint() {
  std::uint64_t value = 0;
  for (int i = 0; i < kMaxBytes; ++i) {
    if (pos_ == end_) return decode_fail(DecodeErrorKind::UnexpectedEnd);
    const std::uint8_t b = *pos_++;
    if (i == kMaxBytes - 1 && b > kLastLimit) return decode_fail(DecodeErrorKind::BadVarint);
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) return static_cast<T>(value);
  }
  // Unreachable: the last byte either ends the value or is above the limit.
  return decode_fail(DecodeErrorKind::BadVarint);
}

DecodeResult<std::uint8_t> RecordReader::read_u8() {
  if (pos_ == end_) return decode_fail(DecodeErrorKind::UnexpectedEnd);
  return *pos_++;
}

DecodeResult<bool> RecordReader::read_bool() {
  QV_TRY(const std::uint8_t b, read_u8());
  if (b > 1) return decode_fail(DecodeErrorKind::BadBool);
  return b == 1;
}

DecodeResult<std::uint16_t> RecordReader::read_varint_u16() {
  return read_varint<std::uint16_t, 3, 0x03>();
}

DecodeResult<std::uint32_t> RecordReader::read_varint_u32() {
  return read_varint<std::uint32_t, 5, 0x0F>();
}

DecodeResult<std::uint64_t> RecordReader::read_varint_u64() {
  return read_varint<std::uint64_t, 10, 0x01>();
}

DecodeResult<U128> RecordReader::read_varint_u128() {
  // Eighteen groups supply 126 bits, so the nineteenth may add only two.
  constexpr int kMaxBytes = 19;
  constexpr std::uint8_t kLastLimit = 0x03;
  U128 value;
  for (int i = 0; i < kMaxBytes; ++i) {
    if (pos_ == end_) return decode_fail(DecodeErrorKind::UnexpectedEnd);
    const std::uint8_t b = *pos_++;
    if (i == kMaxBytes - 1 && b > kLastLimit) return decode_fail(DecodeErrorKind::BadVarint);
    const std::uint64_t group = b & 0x7F;
    const int shift = 7 * i;
    if (shift < 64) {
      value.lo |= group << shift;
      // Only the group at shift 63 straddles the words: its lowest bit stays in lo and the other
      // six go to hi. The guard also keeps shift 0 from causing an undefined shift by 64.
      if (shift > 57) value.hi |= group >> (64 - shift);
    } else {
      value.hi |= group << (shift - 64);
    }
    if (b < 0x80) return value;
  }
  return decode_fail(DecodeErrorKind::BadVarint);
}

DecodeResult<std::int64_t> RecordReader::read_zigzag() {
  QV_TRY(const std::uint64_t z, read_varint_u64());
  // The low bit becomes a mask of all zeros or all ones: z = 3 gives 1 ^ ~0 = -2, and z = 4 gives
  // 2.
  return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
}

DecodeResult<float> RecordReader::read_f32() {
  if (remaining() < 4) return decode_fail(DecodeErrorKind::UnexpectedEnd);
  // Assembling by shifts makes the stored order little-endian on every host; memcpy then keeps the
  // exact bit pattern.
  const std::uint32_t bits = static_cast<std::uint32_t>(pos_[0]) |
                             static_cast<std::uint32_t>(pos_[1]) << 8 |
                             static_cast<std::uint32_t>(pos_[2]) << 16 |
                             static_cast<std::uint32_t>(pos_[3]) << 24;
  pos_ += 4;
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

DecodeResult<ByteSpan> RecordReader::read_raw(std::uint64_t count) {
  // Compared at 64 bits before the cast, so a huge count can neither be truncated nor move the
  // cursor past the end.
  if (count > remaining()) return decode_fail(DecodeErrorKind::UnexpectedEnd);
  const ByteSpan out(pos_, static_cast<std::size_t>(count));
  pos_ += count;
  return out;
}

DecodeResult<std::string> RecordReader::read_string() {
  QV_TRY(const std::uint64_t count, read_count());
  QV_TRY(const ByteSpan bytes, read_raw(count));
  // Validated on the borrowed span, so a refused text is never copied.
  if (!is_valid_utf8(bytes)) return decode_fail(DecodeErrorKind::BadUtf8);
  return std::string(as_chars(bytes));
}

DecodeResult<Bytes> RecordReader::read_byte_vec(std::uint64_t count) {
  // The whole vector must be present before anything is copied, so no count can make this
  // allocate more than the input holds.
  QV_TRY(const ByteSpan bytes, read_raw(count));
  return Bytes(bytes.begin(), bytes.end());
}

DecodeResult<Bytes> RecordReader::read_bytes() {
  QV_TRY(const std::uint64_t count, read_count());
  return read_byte_vec(count);
}

DecodeResult<PublicKey> RecordReader::read_public_key() {
  QV_TRY(const Bytes32 bytes, read_bytes32());
  if (!ed25519_point_decodes(bytes)) return decode_fail(DecodeErrorKind::Custom);
  return PublicKey{bytes};
}

DecodeResult<std::uint32_t> RecordReader::read_enum_index(std::uint32_t variant_count) {
  QV_TRY(const std::uint32_t index, read_varint_u32());
  // Valid indexes run from 0 to variant_count - 1, so callers can switch on the result without a
  // further range check.
  if (index >= variant_count) return decode_fail(DecodeErrorKind::Custom);
  return index;
}

DecodeResult<bool> RecordReader::read_option_tag() {
  QV_TRY(const std::uint8_t tag, read_u8());
  if (tag > 1) return decode_fail(DecodeErrorKind::BadOption);
  return tag == 1;
}

DecodeResult<std::optional<std::uint64_t>> RecordReader::read_option_u64() {
  return read_option([](RecordReader& r) { return r.read_varint_u64(); });
}

}  // namespace qv
