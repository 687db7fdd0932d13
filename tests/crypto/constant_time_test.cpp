/*
 * Checks the result of constant_time_equal, not its timing, over equal, altered, shorter, longer
 * and empty spans.
 */
#include "crypto/constant_time.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace qv {
namespace {

TEST(ConstantTimeEqual, ComparesWholeSpans) {
  const Bytes a = test::hex("01 02 03 04");
  struct Case {
    Bytes other;
    bool equal;
  };
  const Case cases[] = {
      {test::hex("01 02 03 04"), true},
      {test::hex("01 02 03 05"), false},
      {test::hex("81 02 03 04"), false},
      {test::hex("01 02 03"), false},  // a prefix is not equal
      {test::hex("01 02 03 04 00"), false},
      {Bytes{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(constant_time_equal(a, c.other), c.equal) << to_hex(c.other);
    // With the shorter span first, a comparison bounded by the first length alone would call a
    // prefix equal.
    EXPECT_EQ(constant_time_equal(c.other, a), c.equal) << to_hex(c.other);
  }
  EXPECT_TRUE(constant_time_equal(Bytes{}, Bytes{}));
}

}  // namespace
}  // namespace qv
