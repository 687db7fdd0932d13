#include "encoding/utf8.h"

#include <cstdint>
#include <cstring>

namespace qv {

namespace {

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

// The decoder itself, on bytes from `p` up to `end` (p < end).
inline Utf8Sequence decode_at(const std::uint8_t* p, const std::uint8_t* end) {
  const std::uint8_t lead = p[0];
  if (lead < 0x80) return {lead, 1, true};
  // The second byte's range depends on the lead byte; it excludes overlong forms, surrogates
  // (ED A0..BF) and code points above U+10FFFF (F4 90.. and up).
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  std::size_t length;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  const auto available = static_cast<std::size_t>(end - p);
  for (std::size_t i = 1; i < length; ++i) {
    const bool fits = i < available && p[i] >= low && p[i] <= high;
    if (!fits) return {kReplacementCharacter, i, false};
    value = (value << 6) | (p[i] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {value, length, true};
}

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// The text of `bytes` with U+FFFD for what starts no well-formed sequence: for the whole broken
// subsequence at once, or for its first byte alone, after which the rest is read again.
std::string lossy(std::string_view bytes, bool whole_subsequence) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence sequence = decode_at(bytes_of(bytes), bytes_of(bytes) + bytes.size());
    if (sequence.well_formed) {
      text.append(bytes.substr(0, sequence.length));
      bytes.remove_prefix(sequence.length);
    } else {
      text.append(kReplacementBytes);
      bytes.remove_prefix(whole_subsequence ? sequence.length : 1);
    }
  }
  return text;
}

}  // namespace

Utf8Sequence decode_utf8(std::string_view text) {
  return decode_at(bytes_of(text), bytes_of(text) + text.size());
}

char32_t next_scalar(std::string_view text, std::size_t& pos) {
  const Utf8Sequence sequence = decode_utf8(text.substr(pos));
  pos += sequence.well_formed ? sequence.length : 1;
  return sequence.scalar;
}

bool is_valid_utf8(ByteSpan bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end) {
    // Most texts are ASCII: skip eight such bytes at a time.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const Utf8Sequence sequence = decode_at(p, end);
    if (!sequence.well_formed) return false;
    p += sequence.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::string lossy_utf8_per_byte(std::string_view bytes) { return lossy(bytes, false); }

std::string lossy_utf8_per_subsequence(std::string_view bytes) { return lossy(bytes, true); }

}  // namespace qv
