#include "ui/dialogs/trim.h"

#include "model/text_rules.h"

namespace qv {

namespace {

// The scalar value of the sequence starting at `i` and its length; invalid bytes stand alone.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) return {0xFFFD, 1};
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (t & 0x3F);
  }
  return {c, n};
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const auto [c, n] = decode_at(s, start);
    if (!is_white_space(c)) break;
    start += n;
  }
  // Scan forward, remembering where the last non-blank character ended.
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    const auto [c, n] = decode_at(s, i);
    i += n;
    if (!is_white_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

}  // namespace qv
