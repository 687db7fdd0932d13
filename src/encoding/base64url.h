// base64url without padding: the URL- and file-name-safe alphabet ("A"-"Z", "a"-"z", "0"-"9",
// "-", "_"), three bytes to four characters, and a short last group of two or three characters
// instead of "=" padding.
//
// The decoder is strict so that every byte string has exactly one text form: it refuses "=",
// every character outside the alphabet (the "+" and "/" of standard base64 and white space
// included), a length that leaves a single character over, and a last character whose unused
// low bits are not zero. Texts that differ must never decode to the same bytes, or a changed
// character could slip past a check made on the decoded bytes.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace qv {

std::string base64url_encode(ByteSpan bytes);

// The bytes, or none when the text is not in the strict form above.
std::optional<Bytes> base64url_decode(std::string_view text);

// A text whose only fault may be spare bits set in its last character: the bytes read as if
// those bits were zero, and whether they were not. A reader that must tell a text cut inside a
// group (or a changed last character) from one that is no base64url at all uses this; the
// bytes of a text with spare bits set are never the text's own and must not be trusted.
struct LooseBase64 {
  Bytes bytes;
  bool spare_bits_set = false;
};
std::optional<LooseBase64> base64url_decode_loose(std::string_view text);

}  // namespace qv
