// The arithmetic and painting of the shared widgets, in a toolkit context with the program's
// fonts and no window.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "ui/style/fonts.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/clipped_text.h"
#include "ui/widgets/colour.h"
#include "ui/widgets/link_text.h"
#include "ui/widgets/painting.h"

namespace qv {
namespace {

bool operator==(const Rgba& a, const Rgba& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

TEST(WidgetColourTest, PressedHoveredAndPremultipliedColours) {
  // Pressed: × 0.88 on every channel, alpha included; hovered: a 9 % step towards white.
  EXPECT_TRUE((pressed_fill({255, 255, 255, 255}) == Rgba{224, 224, 224, 224}));
  EXPECT_TRUE((pressed_fill({165, 143, 255, 255}) == Rgba{145, 126, 224, 224}));
  EXPECT_TRUE((hovered_fill({165, 143, 255, 255}) == Rgba{173, 153, 255, 255}));
  EXPECT_TRUE((hovered_fill({0, 0, 0, 185}) == Rgba{23, 23, 23, 191}));
  // Premultiplied and back: the straight colour survives at a usable alpha; alpha 0 is clear.
  const Rgba tile = premultiplied({255, 122, 141, 255}, 21);
  EXPECT_TRUE((tile == Rgba{21, 10, 12, 21}));
  const Rgba back = straight_from_premultiplied(tile);
  EXPECT_EQ(back.a, 21);
  EXPECT_NEAR(back.r, 255, 1);
  EXPECT_NEAR(back.g, 122, 7);  // 21 steps of alpha keep about 4 bits per channel
  EXPECT_TRUE((straight_from_premultiplied({9, 9, 9, 0}) == Rgba{0, 0, 0, 0}));
  EXPECT_TRUE((straight_from_premultiplied({200, 0, 0, 100}) == Rgba{255, 0, 0, 100}));
}

TEST(WidgetSizesTest, ButtonFacesAndIconSizes) {
  EXPECT_EQ(filled_button_text_size(32), 14);
  EXPECT_EQ(filled_button_text_size(31.9f), 13);
  EXPECT_FLOAT_EQ(icon_button_icon_size(20), 14);
  EXPECT_FLOAT_EQ(icon_button_icon_size(50), 21);
  EXPECT_FLOAT_EQ(icon_button_icon_size(31), 16.74f);
  EXPECT_EQ(filled_button_face(110, 40, true), ButtonFace::IconAndLabel);
  EXPECT_EQ(filled_button_face(74, 40, true), ButtonFace::Label);  // needs more than 34 + 40
  EXPECT_EQ(filled_button_face(46, 40, false), ButtonFace::Label);
  EXPECT_EQ(filled_button_face(45.9f, 40, true), ButtonFace::ClippedLabel);
}

TEST(WidgetSizesTest, AvatarCellsOfTheSheet) {
  const UvBox five = avatar_uv(5);  // column 1 of row 1
  EXPECT_NEAR(five.u0, 0.254, 1e-5);
  EXPECT_NEAR(five.v0, 0.338333, 1e-5);
  EXPECT_NEAR(five.u1, 0.496, 1e-5);
  EXPECT_NEAR(five.v1, 0.661333, 1e-5);
  const UvBox eleven = avatar_uv(11);
  EXPECT_NEAR(eleven.u0, 0.754, 1e-5);
  EXPECT_NEAR(eleven.v0, 2.0 / 3 + 0.005, 1e-5);
}

class PaintingTest : public ::testing::Test {
 protected:
  PaintingTest() {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    fonts_ = register_fonts(*ImGui::GetIO().Fonts).value_or(nullptr);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    ImGui::NewFrame();
    ImGui::Begin("test");
  }
  ~PaintingTest() override {
    ImGui::End();
    ImGui::EndFrame();
    ImGui::DestroyContext();
  }
  const FontSet* fonts_ = nullptr;
};

TEST_F(PaintingTest, ClippedTextShowsWholeTextsAndCutsLongOnesWithAnEllipsis) {
  ASSERT_NE(fonts_, nullptr);
  ImFont& font = *font_bold(16);
  const std::string text = "General discussion";
  const float whole = font.CalcTextSizeA(16, 1e9f, 0, text.c_str()).x;
  struct Case {
    float width;
    bool any, ellipsis;
  };
  const Case cases[] = {
      {1, false, false},         // 1 point or less: nothing
      {0, false, false},
      {1.5f, true, true},        // the first character still shows, with "…"
      {whole / 2, true, true},
      {whole, true, false},      // fits: whole, no "…"
      {whole + 40, true, false},
  };
  for (const Case& c : cases) {
    const ClippedText clip = clip_text_to_width(font, 16, text, c.width);
    EXPECT_EQ(clip.bytes > 0, c.any) << c.width;
    EXPECT_EQ(clip.ellipsis, c.ellipsis) << c.width;
    if (c.any && !c.ellipsis) {
      EXPECT_EQ(clip.bytes, text.size());
    }
  }
  EXPECT_EQ(clip_text_to_width(font, 16, text, 1.5f).bytes, 1u);
  // A cut never splits a character.
  const std::string accents = "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9";
  EXPECT_EQ(clip_text_to_width(font, 16, accents, 1.5f).bytes, 2u);
  EXPECT_EQ(clip_text_to_width(font, 16, accents, 30).bytes % 2, 0u);
  // The painted prefix and "…" fit in the width.
  const ClippedText half = clip_text_to_width(font, 16, text, whole / 2);
  const float shown = font.CalcTextSizeA(16, 1e9f, 0, text.c_str(), text.c_str() + half.bytes).x +
                      font.CalcTextSizeA(16, 1e9f, 0, "\u2026").x;
  EXPECT_LE(shown, whole / 2);
}

TEST_F(PaintingTest, MutedParagraphsWithoutRoomStillTakeTheirHeight) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("narrow", ImVec2(1, 400));
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 5);  // past the right edge: no room at all
  ASSERT_LE(ImGui::GetContentRegionAvail().x, 0);
  const float before = ImGui::GetCursorScreenPos().y;
  muted_paragraph("abc");
  const float taken = ImGui::GetCursorScreenPos().y - before;
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  // Laid out at width 1: one character per row, then 3 points more.
  const float rows = ImGui::GetFont()->CalcTextSizeA(14, 1e9f, 1, "abc").y;
  EXPECT_FLOAT_EQ(taken, rows + 3);
  EXPECT_GE(rows, 3 * 14 - 0.5f);
}

TEST_F(PaintingTest, GradientSplitsAlongTheTopRightToBottomLeftDiagonal) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const int vertices = draw.VtxBuffer.Size, indices = draw.IdxBuffer.Size;
  paint_four_corner_gradient(draw, {10, 20, 110, 220}, {1, 0, 0, 255}, {2, 0, 0, 255},
                             {3, 0, 0, 255}, {4, 0, 0, 255});
  ASSERT_EQ(draw.VtxBuffer.Size - vertices, 4);
  ASSERT_EQ(draw.IdxBuffer.Size - indices, 6);
  // Each triangle by the red channel of its corners: (TL, TR, BL) and (BL, TR, BR).
  std::string corners;
  for (int i = indices; i < draw.IdxBuffer.Size; ++i) {
    corners += static_cast<char>('0' + (draw.VtxBuffer[draw.IdxBuffer[i]].col & 0xFF));
  }
  EXPECT_EQ(corners, "123324");
  // An empty rect paints nothing.
  paint_four_corner_gradient(draw, {10, 20, 10, 220}, {}, {}, {}, {});
  EXPECT_EQ(draw.VtxBuffer.Size - vertices, 4);
}

TEST_F(PaintingTest, ShadowsAndFillsSkipEmptyRectsAndStayNearTheCard) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const int before = draw.VtxBuffer.Size;
  fill_rounded_rect(draw, {5, 5, 5, 50}, 9, {1, 2, 3, 255});
  paint_soft_shadow(draw, {5, 5, 50, 5}, 9, 5, 24, 70);
  paint_soft_shadow(draw, {5, 5, 50, 50}, 9, 5, 24, 0);
  EXPECT_EQ(draw.VtxBuffer.Size, before);
  paint_soft_shadow(draw, {100, 100, 200, 200}, 16, 5, 24, 70);
  ASSERT_GT(draw.VtxBuffer.Size, before);
  for (int i = before; i < draw.VtxBuffer.Size; ++i) {
    const ImVec2 p = draw.VtxBuffer[i].pos;
    EXPECT_GE(p.x, 100 - 13.0f);  // half a point of anti-aliased rim
    EXPECT_LE(p.x, 200 + 13.0f);
    EXPECT_GE(p.y, 105 - 13.0f);  // moved 5 down
    EXPECT_LE(p.y, 205 + 13.0f);
  }
}

// A stand-in for the channel views' finder: a word is a link when it starts with "http".
std::vector<LinkRange> web_words(std::string_view word, int* calls) {
  ++*calls;
  if (word.starts_with("http")) return {LinkRange{0, word.size()}};
  return {};
}

TEST(CollectLinksTest, DistinctLinksInOrderAtMostFive) {
  int calls = 0;
  const LinkFinder find = [&](std::string_view w) { return web_words(w, &calls); };
  const std::string text =
      "see http://a http://a\u3000http://b and http://a http://c\thttp://d http://e http://f";
  const auto links = collect_links(text, find);
  std::vector<std::string> got;
  for (const LinkRange& r : links) got.push_back(text.substr(r.begin, r.end - r.begin));
  EXPECT_EQ(got, (std::vector<std::string>{"http://a", "http://b", "http://c", "http://d",
                                           "http://e"}));
  EXPECT_EQ(calls, 9);  // the word after the fifth link is never looked at
  calls = 0;
  EXPECT_TRUE(collect_links(" \t\n\u00A0\u2028 ", find).empty());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(collect_links("", find).empty());
}

TEST_F(PaintingTest, LinkTextWrapsAndReportsWhereItsLinksLanded) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  const std::string text = "read https://example.org/a/long/path now";
  const std::vector<LinkRange> links = {{5, 36}};
  std::vector<LinkHit> hits;
  const float one_line = paint_link_text(draw, 0, 0, 2000, text, links, font, 15, {1, 1, 1, 255},
                                         {2, 2, 2, 255}, &hits);
  EXPECT_FLOAT_EQ(one_line, 15);
  ASSERT_EQ(hits.size(), 1u);
  const float before = font->CalcTextSizeA(15, 1e9f, 0, "read ").x;
  EXPECT_NEAR(hits[0].box.x0, before, 0.01);
  hits.clear();
  // Narrow: the text takes several lines and every piece of the link is reported.
  const float narrow = paint_link_text(draw, 0, 0, 60, text, links, font, 15, {1, 1, 1, 255},
                                       {2, 2, 2, 255}, &hits);
  EXPECT_GT(narrow, 15 * 2);
  ASSERT_GE(hits.size(), 2u);
  for (const LinkHit& hit : hits) EXPECT_EQ(hit.link, 0u);
  // A newline ends a line.
  EXPECT_FLOAT_EQ(paint_link_text(draw, 0, 0, 2000, "a\nb", {}, font, 15, {}, {}), 30);
}

TEST(ChildClipTest, ChildClipIsTheIntersectionWithTheParent) {
  const Box rect{10, 10, 100, 100};
  const Box inside = child_clip_rect(rect, {0, 20, 80, 200});
  EXPECT_TRUE((inside == Box{10, 20, 80, 100}));
  const Box loose = child_clip_rect(rect, {NAN, NAN, NAN, 50});
  EXPECT_TRUE((loose == Box{10, 10, 100, 50}));
}

}  // namespace
}  // namespace qv
