#include "platform/os_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace qv {
namespace {

TEST(OsRandomTest, FillReachesTheEndOfBuffersLargerThanOneKernelCall) {
  // Kernels before 5.18 hand out at most 32 MiB per getrandom call, so there a fill that
  // ignored short reads would leave the tail of this buffer zero; so would one that fills in
  // chunks and stops early.
  std::vector<std::uint8_t> buffer(32 * 1024 * 1024 + 64, 0);
  fill_random(buffer);
  const auto tail = std::span(buffer).last(64);
  EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; }));

  std::array<std::uint8_t, 32> first{};
  std::array<std::uint8_t, 32> second{};
  fill_random(first);
  fill_random(second);
  EXPECT_NE(first, second);
}

TEST(OsRandomTest, AlphanumericHasTheLengthAskedFor) {
  for (std::size_t count : {0u, 1u, 6u, 64u, 1000u}) {
    EXPECT_EQ(random_alphanumeric(count).size(), count);
  }
}

TEST(OsRandomTest, AlphanumericIsUniformOverAllSixtyTwoCharacters) {
  // With 4000 expected per character the standard deviation is about 63, so the bounds sit
  // more than six deviations out. Reducing bytes with a plain % would give eight characters
  // about 4840 each and fail here.
  constexpr std::size_t kPerCharacter = 4000;
  const std::string text = random_alphanumeric(62 * kPerCharacter);
  std::map<char, std::size_t> counts;
  for (char c : text) ++counts[c];

  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  EXPECT_EQ(counts.size(), alphabet.size());
  for (char c : alphabet) {
    EXPECT_GT(counts[c], kPerCharacter - 400) << c;
    EXPECT_LT(counts[c], kPerCharacter + 400) << c;
  }
}

}  // namespace
}  // namespace qv
