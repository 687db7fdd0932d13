#include "node/notices.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(NoticeRingTest, KeepsTheNewestEightAndPopsOneAtATime) {
  NoticeRing ring;
  for (int i = 1; i <= 9; ++i) ring.push("notice " + std::to_string(i));
  EXPECT_EQ(ring.size(), kNoticeCapacity);
  EXPECT_EQ(ring.pop(), "notice 2");  // the first was dropped for the ninth
  EXPECT_EQ(ring.size(), kNoticeCapacity - 1);
  ring.push_fmt(42);
  ring.push_owned(std::string("owned"));  // full again: "notice 3" goes
  for (int i = 4; i <= 9; ++i) EXPECT_EQ(ring.pop(), "notice " + std::to_string(i));
  EXPECT_EQ(ring.pop(), "42");
  EXPECT_EQ(ring.pop(), "owned");
  EXPECT_EQ(ring.pop(), std::nullopt);
}

}  // namespace
}  // namespace qv
