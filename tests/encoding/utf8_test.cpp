/*
 * Table-driven tests that pin how UTF-8 is decoded, encoded, validated and repaired. The decoder's
 * measured length is the thread through them: for broken input it says how many bytes form one
 * fault. One lossy converter replaces that whole run once, while the scalar walk and the other
 * converter step through it byte by byte.
 */
#include "encoding/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace {

TEST(Utf8Test, DecodesShortestFormsAndMeasuresWhatIsBroken) {
  struct Case {
    const char* what;
    // A std::string rather than a char pointer, because the NUL row holds a zero byte at which a C
    // string would end.
    std::string bytes;
    char32_t scalar;  // U+FFFD for what is not well-formed
    // For broken input this counts the bytes that still began a possible sequence. E2 82 gives 2,
    // as only the third byte is absent; E0 80 AF gives 1, as 80 can't follow E0.
    std::size_t length;
  };
  const char32_t r = kReplacementCharacter;
  const Case cases[] = {
      {"ASCII", "a", U'a', 1},
      {"NUL", std::string(1, '\0'), 0, 1},
      {"two bytes", "\xC3\xA9", 0xE9, 2},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"the last scalar value", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"just below the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"just above the surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"only the first sequence is read", "ab", U'a', 1},
      {"a stray continuation byte", "\x80", r, 1},
      {"overlong two-byte form", "\xC0\xAF", r, 1},
      {"overlong three-byte form", "\xE0\x80\xAF", r, 1},
      {"overlong four-byte form", "\xF0\x8F\xBF\xBF", r, 1},
      {"a surrogate", "\xED\xA0\x80", r, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r, 1},
      {"a lead byte no form has", "\xF5\x80\x80\x80", r, 1},
      {"0xFF", "\xFF", r, 1},
      {"cut after two of three", "\xE2\x82", r, 2},
      {"cut after three of four", "\xF0\x9F\x98z", r, 3},
      {"second continuation missing", "\xE2\x82z", r, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Utf8Sequence sequence = decode_utf8(c.bytes);
    EXPECT_EQ(sequence.scalar, c.scalar);
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(sequence.well_formed, c.scalar != r);
    // The validator sees only the measured bytes: "ab" is cut to "a", and F4 90 80 80 to a lone
    // F4, so both functions judge the same sequence.
    EXPECT_EQ(is_valid_utf8(as_bytes(c.bytes.substr(0, c.length))), c.scalar != r);
  }
}

TEST(Utf8Test, EncodesEachScalarValueAsTheDecoderReadsIt) {
  // Both sides of each change in length (0x7F takes 1 byte, 0x80 takes 2) and of the surrogate gap
  // between 0xD7FF and 0xE000.
  const std::pair<char32_t, std::size_t> boundaries[] = {
      {0, 1},      {0x7F, 1},    {0x80, 2},    {0x7FF, 2},    {0x800, 3},
      {0xD7FF, 3}, {0xE000, 3},  {0xFFFF, 3},  {0x10000, 4},  {0x10FFFF, 4},
  };
  for (const auto& [scalar, length] : boundaries) {
    SCOPED_TRACE(std::to_string(scalar));
    std::string text;
    append_utf8(text, scalar);
    EXPECT_EQ(text.size(), length);
    const Utf8Sequence sequence = decode_utf8(text);
    EXPECT_TRUE(sequence.well_formed);
    EXPECT_EQ(sequence.scalar, scalar);
    EXPECT_EQ(sequence.length, length);
  }
}

TEST(Utf8Test, AWalkReadsABrokenByteAsOneReplacement) {
  const std::string text = "a\xF0\x9F\x98" "\xC3\xA9\x80";
  std::vector<char32_t> scalars;
  // The loop has no step of its own: next_scalar must move pos forward even on a broken byte, or
  // the walk wouldn't end. Here pos goes 0, 1, 2, 3, 4, 6, 7, although decode_utf8 measures F0 9F
  // 98 as one fault of three bytes.
  for (std::size_t pos = 0; pos < text.size();) scalars.push_back(next_scalar(text, pos));
  const char32_t r = kReplacementCharacter;
  EXPECT_EQ(scalars, (std::vector<char32_t>{U'a', r, r, r, 0xE9, r}));
}

// The number of replacements follows the decoder's length. F0 9F 98 is one run and gives one,
// while ED A0 80 gives three: ED fails alone, then A0 and 80 are stray.
TEST(Utf8Test, LossyTextReplacesEachBrokenSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--mobile", "--mobile"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xFF", r},
      {"a\xF0\x9F\x98z", "a" + r + "z"},          // a cut four-byte sequence is one fault
      {"\xE2\x82", r},                             // cut at the end
      {"\xC0\xAF", r + r},                         // overlong form: no valid start at all
      {"\xED\xA0\x80", r + r + r},                 // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},         // above U+10FFFF
      {"\xE0\x80\xAF", r + r + r},                 // overlong three-byte form
      {"\x80\xC3\xA9", r + "\xC3\xA9"},            // a stray continuation byte
  };
  for (const auto& [bytes, text] : cases) {
    // PrintToString escapes the raw bytes, so a failing row stays readable in the log.
    EXPECT_EQ(lossy_utf8_per_subsequence(bytes), text) << ::testing::PrintToString(bytes);
  }
}

// A file name shared by a peer is shown this way: every byte that starts nothing well-formed is
// a replacement of its own, so a cut sequence shows as many as it has bytes.
TEST(Utf8Test, PerByteLossyTextReplacesEveryByteThatStartsNothing) {
  const std::string r = "\xEF\xBF\xBD";
  // Only cut sequences come out differently from the per-subsequence table: E2 82 gives two
  // replacements here and one there. After a cut, reading must resume at the very next byte, or
  // the good E2 82 AC behind it would be lost.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xFF", r},
      {"a\xF0\x9F\x98z", "a" + r + r + r + "z"},
      {"\xE2\x82", r + r},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\x80\xC3\xA9", r + "\xC3\xA9"},
      {"\xE2\x82\xE2\x82\xAC", r + r + "\xE2\x82\xAC"},  // a good sequence right after a cut one
      {std::string("nul\0", 4), std::string("nul\0", 4)},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(lossy_utf8_per_byte(bytes), text) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace qv
