#include <gtest/gtest.h>

#include <string>

#include "model/text_rules.h"

namespace qv {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(TextOk, NamesAtTheirLimitsAndAroundThem) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t max;
    bool ok;
  };
  const std::string grinning = "\xF0\x9F\x98\x80";              // U+1F600, four bytes
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // two regional indicators
  const std::string nbsp = "\xC2\xA0";
  const Case cases[] = {
      {"plain name", "Weekend crew", 48, true},
      {"exactly the maximum", repeat("a", 48), 48, true},
      {"one over the maximum", repeat("a", 49), 48, false},
      {"a character outside the BMP counts once", repeat("a", 47) + grinning, 48, true},
      {"a flag counts as its two scalar values", repeat("a", 47) + flag, 48, false},
      {"two-byte characters count once", repeat("\xC3\xA9", 48), 48, true},
      {"empty", "", 48, false},
      {"spaces only", "   ", 48, false},
      {"leading space", " crew", 48, false},
      {"trailing space", "crew ", 48, false},
      {"no-break space inside", "Weekend" + nbsp + "crew", 48, true},
      {"no-break space at the end", "crew" + nbsp, 48, false},
      {"ideographic space at the start", "\xE3\x80\x80" "crew", 48, false},
      {"line separator inside is white space, not a control", "a\xE2\x80\xA8" "b", 48, true},
      {"tab inside", "a\tb", 48, false},
      {"line break inside", "a\nb", 48, false},
      {"DEL inside", "a\x7F" "b", 48, false},
      {"U+0085 inside", "a\xC2\x85" "b", 48, false},
      {"U+009F inside", "a\xC2\x9F" "b", 48, false},
      {"U+202A embedding", "a\xE2\x80\xAA" "b", 48, false},
      {"U+202E override", "a\xE2\x80\xAE" "b", 48, false},
      {"U+2066 isolate", "a\xE2\x81\xA6" "b", 48, false},
      {"U+2069 isolate end", "a\xE2\x81\xA9" "b", 48, false},
      {"U+2029 just outside the bidirectional ranges", "a\xE2\x80\xA9" "b", 48, true},
      {"U+206A just after the isolates", "a\xE2\x81\xAA" "b", 48, true},
      {"invalid UTF-8", "a\xFF" "b", 48, false},
      {"truncated sequence at the end", "ab\xE2\x80", 48, false},
  };
  for (const Case& c : cases) EXPECT_EQ(text_ok(c.text, c.max), c.ok) << c.what;
}

TEST(TextRules, WhiteSpaceIsExactlyTheUnicodeProperty) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20,   0x85,   0xA0,   0x1680, 0x2000,
                            0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t not_white[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x180E,
                                0x1FFF, 0x200B, 0x2027, 0x202A, 0x205E, 0x2060, 0xFEFF, 0x3001};
  for (const char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << std::uint32_t{c};
  for (const char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << std::uint32_t{c};
}

TEST(TextRules, CountsScalarValuesAndFindsControls) {
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(scalar_count("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);  // a, é, €, U+1F600

  struct Case {
    std::string text;
    bool has_control;
  };
  const Case cases[] = {
      {"", false},
      {" spaces at the ends are fine ", false},
      {"bidi \xE2\x80\xAE is not a control", false},
      {"\xC2\xA0 U+00A0 is the first character after the C1 block", false},
      {"tab\there", true},
      {"line\nbreak", true},
      {"\x1F", true},
      {"\x7F", true},
      {"C1 \xC2\x80", true},
      {"C1 \xC2\x9F", true},
      {std::string("nul\0inside", 10), true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_control_characters(c.text), c.has_control) << c.text;
}

}  // namespace
}  // namespace qv
