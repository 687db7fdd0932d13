// UTF-8: the one decoder every reader of text in the program goes through, and what is built on
// it (validation, walking a text by scalar values, encoding, and the two lossy conversions).
//
// Decoding is strict: shortest forms only, no surrogates, nothing above U+10FFFF. A byte that
// starts no well-formed sequence is never guessed at; each caller decides what it stands for.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace qv {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The sequence at the start of a text.
struct Utf8Sequence {
  // The scalar value, or U+FFFD when the bytes start no well-formed sequence.
  char32_t scalar = kReplacementCharacter;
  // The bytes it takes. For bytes that start no well-formed sequence, the longest start of one
  // that they hold (1 to 3: the maximal ill-formed subsequence), which one replacement may
  // stand for whole.
  std::size_t length = 0;
  bool well_formed = false;
};

// Decodes the sequence at the start of `text`, which must not be empty.
Utf8Sequence decode_utf8(std::string_view text);

// Decodes the scalar value at `pos` and moves past it. A byte that starts no well-formed
// sequence reads as U+FFFD and moves one byte on, so a walk stays within any bytes it is given.
char32_t next_scalar(std::string_view text, std::size_t& pos);

bool is_valid_utf8(ByteSpan bytes);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

// The UTF-8 text of `bytes` with every byte that starts no well-formed sequence replaced by
// U+FFFD: a cut four-byte sequence becomes three replacements.
std::string lossy_utf8_per_byte(std::string_view bytes);

// The UTF-8 text of `bytes` with every maximal ill-formed subsequence replaced by one U+FFFD: a cut
// four-byte sequence becomes one replacement, a stray continuation byte one each.
std::string lossy_utf8_per_subsequence(std::string_view bytes);

}  // namespace qv
