// Text rules shared by every name and short text a user types: how characters are counted,
// what counts as white space, and which characters a name or a topic may not hold.
//
// A character is a Unicode scalar value; lengths never count bytes or grapheme clusters, so a
// flag emoji made of two scalar values counts as two. The texts handed in are UTF-8; texts that
// are not valid UTF-8 are never acceptable names.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv {

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The next word of `text` at or after byte `at`: the run of scalar values up to the next white
// space, with the white space before it skipped. `at` moves past the word; the result is empty
// once only white space is left. `start`, when given, receives the word's first byte.
std::string_view next_word(std::string_view text, std::size_t& at, std::size_t* start = nullptr);

// The number of scalar values in a UTF-8 text. For bytes that are not valid UTF-8 the result
// is the number of bytes that do not continue a sequence: never more than the byte length.
std::size_t scalar_count(std::string_view utf8);

// True when some character is a C0 or C1 control (below U+0020, or U+007F to U+009F). This is
// the whole rule for free texts such as topics and about texts: they may begin or end with
// spaces, but a line break or tab (both controls) would break the one-line layouts they show in.
bool has_control_characters(std::string_view utf8);

// The one rule for names users choose: not empty, no white space at either end, at most
// `max_chars` characters, no control characters and no bidirectional embedding, override or
// isolate characters (U+202A to U+202E, U+2066 to U+2069), which could make a name display as
// someone else's.
bool text_ok(std::string_view text, std::size_t max_chars);

}  // namespace qv
