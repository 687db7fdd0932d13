/*
 * Holds the icon table against two independent sources: a hand-kept list of number and name pairs,
 * and the installed font's own JSON description. The list catches a number that points at the
 * wrong glyph, while the JSON catches a code point that differs from the font's. The lookups are
 * then checked against the same table, including what they give for a number it lacks.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ui/style/icon_table.h"
#include "ui/style/icons.h"

namespace qv {
namespace {

// Every pairing of an icon number with its glyph's name that the interface's descriptions give,
// and, where they give it, the glyph's code point (0: not given). Older fonts named some glyphs
// differently; the name here is the one the pinned font uses for the same glyph.
struct Pairing {
  std::uint16_t number;
  std::string_view name;
  char32_t code_point;
};
constexpr Pairing kPairings[] = {
    {59, "app-window", 0},        {107, "arrow-left", 0},      {119, "arrow-up", 0},
    {157, "audio-lines", 0},      {370, "calendar-check", 0},  {376, "calendar-days", 0},
    {393, "camera", 0},           {459, "check", 0xE06C},      {475, "chevron-down", 0},
    {480, "chevron-left", 0},     {483, "chevron-right", 0},   {706, "copy", 0},
    {735, "crown", 0},            {798, "download", 0},        {829, "ellipsis", 0},
    {863, "file", 0},             {1001, "folder-open", 0},    {1048, "gauge", 0},
    {1144, "hash", 0xE0EF},       {1156, "headphone-off", 0},  {1157, "headphones", 0},
    {1238, "key-round", 0},       {1263, "layers", 0},         {1333, "link", 0},
    {1376, "lock-keyhole", 0xE531}, {1379, "log-in", 0},       {1482, "mic", 0},
    {1485, "mic-off", 0xE119},    {1502, "monitor", 0},        {1512, "monitor-play", 0},
    {1643, "paperclip", 0},       {1664, "pencil", 0},         {1692, "phone", 0},
    {1698, "phone-off", 0},       {1714, "pin", 0},            {1723, "play", 0},
    {1734, "plus", 0xE13D},       {1766, "radio", 0xE142},     {1799, "refresh-cw", 0},
    {1810, "reply", 0},           {1852, "save", 0},           {1882, "screen-share", 0},
    {1910, "settings-2", 0xE245}, {1979, "sliders-horizontal", 0}, {2013, "square", 0},
    {2320, "trash-2", 0xE18E},    {2385, "user-plus", 0xE1A2}, {2388, "user-round", 0},
    {2412, "users", 0xE1A4},      {2443, "volume-2", 0xE1AB},  {2496, "x", 0xE1B2},
};

// Scans the table from the front, so it gives the right entry even if the order that the next test
// checks is broken. Returns null for an unknown number.
const IconEntry* find(std::uint16_t number) {
  for (const IconEntry& entry : kIconTable) {
    if (entry.number == number) return &entry;
  }
  return nullptr;
}

TEST(IconTableTest, NumbersNameTheGlyphsTheInterfaceMeans) {
  for (const Pairing& pairing : kPairings) {
    SCOPED_TRACE(pairing.number);
    const IconEntry* entry = find(pairing.number);
    // Must stop the test here, because the lines below dereference the entry.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, pairing.name);
    if (pairing.code_point != 0) {
      EXPECT_EQ(entry->code_point, pairing.code_point);
    }
    EXPECT_EQ(icon_code_point(pairing.number), entry->code_point);
  }
}

TEST(IconTableTest, TableIsSortedAndEveryCodePointIsTheInstalledFontsOwn) {
  // Starts at 1 because each entry is compared with the one before it. The strict comparison
  // rejects duplicate numbers as well as wrong order.
  for (std::size_t i = 1; i < kIconTable.size(); ++i) {
    EXPECT_LT(kIconTable[i - 1].number, kIconTable[i].number);
  }
  std::ifstream in(QV_LUCIDE_INFO_JSON);
  ASSERT_TRUE(in) << QV_LUCIDE_INFO_JSON;
  std::stringstream content;
  content << in.rdbuf();
  const std::string info = content.str();
  for (const IconEntry& entry : kIconTable) {
    SCOPED_TRACE(std::string(entry.name));
    // The JSON is searched as text, not parsed. The quotes around the whole key keep "play" from
    // matching inside "monitor-play", and the code is then looked for from that key onwards.
    const auto at = info.find("\"" + std::string(entry.name) + "\": {");
    ASSERT_NE(at, std::string::npos);
    const auto code = info.find("\"encodedCode\": \"\\\\", at);
    ASSERT_NE(code, std::string::npos);
    // The text searched for is 18 characters long, ending in the two backslashes of an escaped
    // one, so the four hex digits start right after it.
    const std::string hex = info.substr(code + 18, 4);
    EXPECT_EQ(static_cast<char32_t>(std::stoul(hex, nullptr, 16)), entry.code_point);
  }
}

TEST(IconTableTest, IconTextIsTheGlyphInUtf8AndUnknownNumbersShowTheReplacement) {
  // 0xE1B2 takes three bytes in UTF-8: its bits split into 1110, 000110 and 110010, giving EE 86
  // B2.
  EXPECT_EQ(icon_text(2496).view(), "\xEE\x86\xB2");  // U+E1B2
  EXPECT_EQ(icon_text(9999).view(), "\xEF\xBF\xBD");  // U+FFFD
  EXPECT_EQ(icon_code_point(9999), std::nullopt);
}

}  // namespace
}  // namespace qv
