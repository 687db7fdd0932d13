/*
 * Appends each value's bytes to the end of out_, so the order of calls is the layout of the
 * record. Varints are built in a small stack buffer first and inserted in one step.
 */
#include "encoding/record_writer.h"

#include <bit>
#include <cstring>

namespace qv {

void RecordWriter::write_varint(std::uint64_t value) {
  std::uint8_t buf[10];
  std::size_t n = 0;
  while (value >= 0x80) {
    // The cast keeps the low eight bits and 0x80 marks that more follow: 300 becomes AC 02.
    buf[n++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  buf[n++] = static_cast<std::uint8_t>(value);
  out_.insert(out_.end(), buf, buf + n);
}

void RecordWriter::write_varint_u128(U128 value) {
  std::uint8_t buf[19];
  std::size_t n = 0;
  while (value.hi != 0 || value.lo >= 0x80) {
    buf[n++] = static_cast<std::uint8_t>(value.lo | 0x80);
    // The low seven bits of hi move into the top of lo, so hi must be shifted after this line.
    value.lo = (value.lo >> 7) | (value.hi << 57);
    value.hi >>= 7;
  }
  buf[n++] = static_cast<std::uint8_t>(value.lo);
  out_.insert(out_.end(), buf, buf + n);
}

void RecordWriter::write_zigzag(std::int64_t value) {
  const auto u = static_cast<std::uint64_t>(value);
  // Shifting the unsigned copy avoids signed overflow; the sign mask then flips negatives, so -2
  // becomes 3 and 2 becomes 4.
  write_varint((u << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

void RecordWriter::write_f32(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                              static_cast<std::uint8_t>(bits >> 16),
                              static_cast<std::uint8_t>(bits >> 24)};
  out_.insert(out_.end(), le, le + 4);
}

void RecordWriter::write_string(std::string_view text) {
  write_count(text.size());
  write_raw(as_bytes(text));
}

void RecordWriter::write_bytes(ByteSpan bytes) {
  write_count(bytes.size());
  write_raw(bytes);
}

void RecordWriter::write_option_u64(const std::optional<std::uint64_t>& value) {
  write_option_tag(value.has_value());
  if (value) write_varint(*value);
}

}  // namespace qv
