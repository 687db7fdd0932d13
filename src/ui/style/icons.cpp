#include "ui/style/icons.h"

#include <algorithm>

#include "ui/style/icon_table.h"

namespace qv {

std::optional<char32_t> icon_code_point(std::uint16_t number) {
  const auto it = std::lower_bound(
      kIconTable.begin(), kIconTable.end(), number,
      [](const IconEntry& entry, std::uint16_t wanted) { return entry.number < wanted; });
  if (it == kIconTable.end() || it->number != number) return std::nullopt;
  return it->code_point;
}

IconText icon_text(std::uint16_t number) {
  const char32_t code = icon_code_point(number).value_or(U'\uFFFD');
  IconText text;
  // Every icon lies in the Private Use Area, and U+FFFD too: three bytes of UTF-8.
  text.bytes[0] = static_cast<char>(0xE0 | (code >> 12));
  text.bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  text.bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
  return text;
}

}  // namespace qv
