/*
 * Compares seven nearly equal layouts pair by pair, in both orders, and requires same_encoding to
 * answer as equality of the to_bytes output does.
 */
#include "ui/mod/pane_layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "encoding/codec.h"

namespace qv {
namespace {

// same_encoding is the frame's stand-in for comparing encoded bytes; it must agree with them.
TEST(PaneLayoutTest, SameEncodingAgreesWithTheEncodedBytes) {
  PaneLayout base;
  base.rects[1] = PaneRect{0.1f, 0.2f, 0.3f, 0.4f};
  base.text_channel = 7;
  std::vector<PaneLayout> variants(7, base);
  variants[1].shown[5] = true;
  variants[2].rects[1]->width = 0.31f;
  // NaN is unequal to itself under ==, so comparing the floats directly would fail when this
  // variant meets itself.
  variants[3].rects[1]->x = std::nanf("");
  variants[4].rects[1]->y = -0.0f;
  variants[5].compact_pane = 3;
  variants[6].voice_channel = 9;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    for (std::size_t j = 0; j < variants.size(); ++j) {
      SCOPED_TRACE(::testing::Message() << i << " against " << j);
      EXPECT_EQ(same_encoding(variants[i], variants[j]),
                to_bytes(variants[i]) == to_bytes(variants[j]));
    }
  }
  PaneLayout nan_copy = variants[3];
  EXPECT_TRUE(same_encoding(variants[3], nan_copy));
  // The largest 64-bit id must be printed unsigned and in full.
  EXPECT_EQ(layout_setting_key(18446744073709551615u), "layout-18446744073709551615");
}

}  // namespace
}  // namespace qv
