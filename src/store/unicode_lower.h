// Lower-casing for search: the text of every post is stored lower-cased, and a search text is
// lower-cased the same way, so that a search ignores case without folding every row it reads.
//
// This is Unicode's full lower-casing, not SQLite's lower(), which knows ASCII only: every
// character takes its lower-case mapping, U+0130 (capital I with a dot) becomes the two
// characters "i" U+0307, and a capital sigma that ends a word becomes the final form ς
// (U+03C2), elsewhere σ. No language's own rules (Turkish dotless i, say) are applied: the same
// text must give the same stored bytes on every device.
//
// The input is expected to be UTF-8; a byte that is not part of a valid sequence is kept as it
// is, so nothing is ever lost.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace qv {

std::string unicode_lower_case(std::string_view text);

}  // namespace qv
