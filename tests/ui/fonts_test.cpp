#include "ui/style/fonts.h"

#include <gtest/gtest.h>

#include "imgui.h"
#include "ui/style/icon_table.h"
#include "ui/style/theme.h"

namespace qv {
namespace {

class FontsTest : public ::testing::Test {
 protected:
  FontsTest() { ImGui::CreateContext(); }
  ~FontsTest() override { ImGui::DestroyContext(); }
};

bool has_glyph(ImFont* font, char32_t code) {
  return font != nullptr && font->FindGlyphNoFallback(static_cast<ImWchar>(code)) != nullptr;
}

TEST_F(FontsTest, TextFontsCoverTheInterfacesPunctuationAndTheReactionEmoji) {
  auto fonts = register_fonts(*ImGui::GetIO().Fonts);
  ASSERT_TRUE(fonts) << fonts.error().message;
  // Beyond the toolkit's default ranges: the euro sign, "…", "·", "’", "–" and "×".
  const char32_t punctuation[] = {U'\u20AC', U'\u2026', U'\u00B7', U'\u2019', U'\u2013', U'\u00D7'};
  // The twelve reaction symbols, from the symbol font where DM Sans has none.
  const char32_t reactions[] = {0x1F44D, 0x2764, 0x1F602, 0x1F525, 0x1F389, 0x1F440,
                                0x1F64C, 0x2728, 0x1F49C, 0x1F44B, 0x1F60E, 0x1F680};
  for (FontFamily family : {FontFamily::Regular, FontFamily::Medium, FontFamily::Bold}) {
    for (float size : baked_sizes(family)) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(family) << " at " << size);
      ImFont* font = (*fonts)->get(family, size);
      ASSERT_NE(font, nullptr);
      EXPECT_EQ(font->FontSize, size);
      for (char32_t code : punctuation) EXPECT_TRUE(has_glyph(font, code)) << std::hex << static_cast<std::uint32_t>(code);
      for (char32_t code : reactions) EXPECT_TRUE(has_glyph(font, code)) << std::hex << static_cast<std::uint32_t>(code);
    }
  }
  // The body text is the default font; every icon of the table is baked at every icon size.
  EXPECT_EQ((*fonts)->body(), ImGui::GetIO().Fonts->Fonts[0]);
  EXPECT_EQ((*fonts)->body()->FontSize, kBodySize);
  for (float size : baked_sizes(FontFamily::Icons)) {
    for (const IconEntry& icon : kIconTable) {
      EXPECT_TRUE(has_glyph((*fonts)->get(FontFamily::Icons, size), icon.code_point))
          << icon.name << " at " << size;
    }
  }
  EXPECT_EQ(font_medium(14)->FontSize, 14);
  EXPECT_EQ(font_bold(21)->FontSize, 21);
}

}  // namespace
}  // namespace qv
