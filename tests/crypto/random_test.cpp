/*
 * Checks the seeded generator that gives other tests repeatable keys, the helpers that draw a
 * number or an id from a RandomSource, and the system source. Where a test must choose the drawn
 * values, ScriptedRandom supplies them from a queue, one per fill, and remaining() shows whether
 * all were used.
 */
#include "crypto/random.h"
#include "support/seeded_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <utility>

namespace qv {
namespace {

Bytes draw(RandomSource& random, std::size_t length) {
  Bytes out(length);
  random.fill(out);
  return out;
}

// The stream must not depend on how it is cut into fills; odd sizes cross the 64-byte block
// boundaries at every offset.
TEST(SeededRandom, StreamIsIndependentOfFillSizes) {
  const Bytes32 seed{9, 8, 7};
  SeededRandom whole(seed);
  const Bytes expected = draw(whole, 1000);

  SeededRandom pieces(seed);
  Bytes joined;
  // The sizes add up to 937, within the 1000 bytes drawn above. The 0 checks that an empty fill
  // uses up none of the stream.
  for (std::size_t size : {1, 63, 64, 0, 65, 2, 127, 128, 130, 7, 200, 150}) {
    const Bytes piece = draw(pieces, size);
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  ASSERT_EQ(joined.size(), 937u);
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), expected.begin()));
}

TEST(SeededRandom, SeedsGiveDistinctStreams) {
  SeededRandom a(Bytes32{1});
  SeededRandom b(Bytes32{2});
  const Bytes first = draw(a, 32);
  EXPECT_NE(first, draw(b, 32));
  EXPECT_NE(first, draw(a, 32)) << "successive fills must continue the stream";
}

// Replays a fixed list of 64-bit values, low byte first.
class ScriptedRandom final : public RandomSource {
 public:
  explicit ScriptedRandom(std::deque<std::uint64_t> values) : values_(std::move(values)) {}
  void fill(std::span<std::uint8_t> out) override {
    // On any other size the assertion returns at once, with out unfilled and the value still
    // queued. The queue must not be empty here, as front() would be undefined.
    ASSERT_EQ(out.size(), 8u);
    std::uint64_t value = values_.front();
    values_.pop_front();
    for (std::uint8_t& byte : out) {
      byte = static_cast<std::uint8_t>(value);
      value >>= 8;
    }
  }
  std::size_t remaining() const { return values_.size(); }

 private:
  std::deque<std::uint64_t> values_;
};

TEST(RandomSource, NextU64IsLittleEndian) {
  ScriptedRandom random({0x0807060504030201});
  EXPECT_EQ(random.next_u64(), 0x0807060504030201u);
}

TEST(RandomId, ZeroBecomesOne) {
  ScriptedRandom random({0, 42});
  // Zero is replaced, not drawn again: a second draw would return 42 here and leave nothing for
  // the next call.
  EXPECT_EQ(random_id(random), 1u);
  EXPECT_EQ(random_id(random), 42u);
  EXPECT_EQ(random.remaining(), 0u);
}

TEST(SystemRandom, FillsDiffer) {
  RandomSource& random = system_random();
  EXPECT_NE(draw(random, 32), draw(random, 32));
  EXPECT_EQ(&system_random(), &system_random());
}

}  // namespace
}  // namespace qv
