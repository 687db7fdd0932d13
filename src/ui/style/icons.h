// Icons by the program's icon number: the glyph of the icon font each number names.
//
// The table itself (icon_table.h) is generated from the pinned icon font; only the icons the
// interface uses are in it, which is also the set of glyphs the font atlas bakes.
//
// Thread-safety: pure functions over constant data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

// An icon's glyph as UTF-8 text, ready to draw; no allocation.
struct IconText {
  std::array<char, 5> bytes{};  // NUL-terminated
  std::string_view view() const { return std::string_view(bytes.data()); }
  const char* c_str() const { return bytes.data(); }
};

// The code point of icon `number`; none for a number the table does not hold.
std::optional<char32_t> icon_code_point(std::uint16_t number);

// Icon `number` as text; a number the table does not hold gives U+FFFD, which the atlas draws
// as its fallback glyph, so a missing icon shows instead of vanishing.
IconText icon_text(std::uint16_t number);

// Icon numbers named where the window code uses them.
namespace icon {
inline constexpr std::uint16_t kNoticeClose = 2496;  // x
}  // namespace icon

}  // namespace qv
