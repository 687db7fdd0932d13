#include "model/text_rules.h"

#include <cstdint>

#include "encoding/utf8.h"
#include "platform/bytes.h"

namespace qv {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view next_word(std::string_view text, std::size_t& at, std::size_t* start) {
  std::size_t begin = at;
  while (begin < text.size()) {
    std::size_t probe = begin;
    if (!is_white_space(next_scalar(text, probe))) break;
    begin = probe;
  }
  std::size_t end = begin;
  while (end < text.size()) {
    std::size_t probe = end;
    if (is_white_space(next_scalar(text, probe))) break;
    end = probe;
  }
  at = end;
  if (start != nullptr) *start = begin;
  return text.substr(begin, end - begin);
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  for (const char ch : utf8) {
    if ((static_cast<std::uint8_t>(ch) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool has_control_characters(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (is_control(next_scalar(utf8, pos))) return true;
  }
  return false;
}

bool text_ok(std::string_view text, std::size_t max_chars) {
  if (text.empty()) return false;
  if (!is_valid_utf8(as_bytes(text))) return false;
  if (scalar_count(text) > max_chars) return false;
  // A text that is not empty and neither begins nor ends with white space is also not empty
  // once stripped, so the two checks of the rule collapse into these.
  char32_t first = 0;
  char32_t last = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_scalar(text, pos);
    if (is_control(c) || is_bidi_control(c)) return false;
    if (first == 0) first = c;
    last = c;
  }
  return !is_white_space(first) && !is_white_space(last);
}

}  // namespace qv
