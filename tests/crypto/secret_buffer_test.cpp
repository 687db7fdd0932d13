/*
 * Checks how the secret containers keep, hand over and erase their bytes. SecretBuffer must hold
 * its contents through growth, zero whatever a shrink or clear cuts off, end up empty when moved
 * from, and give an independent copy through clone(). The fixed-size SecretArray cannot become
 * empty, so its moves must leave zeros behind.
 */
#include "crypto/secret_buffer.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/hex.h"

namespace qv {
namespace {

Bytes contents(const SecretBuffer& buffer) {
  return Bytes(buffer.span().begin(), buffer.span().end());
}

TEST(SecretBuffer, AppendKeepsContentsAcrossReallocations) {
  SecretBuffer buffer;
  Bytes expected;
  for (std::uint8_t i = 0; i < 200; ++i) {
    // Each pair is a counter and its complement, such as 01 fe, so lost or misplaced bytes show up
    // in the comparison.
    const std::uint8_t piece[] = {i, static_cast<std::uint8_t>(~i)};
    buffer.append(piece);
    expected.insert(expected.end(), std::begin(piece), std::end(piece));
  }
  EXPECT_EQ(contents(buffer), expected);
  EXPECT_GE(buffer.capacity(), buffer.size());
}

// Bytes cut off by shrinking or clear() must not come back when the buffer grows again within
// its capacity: they were wiped, not merely hidden.
TEST(SecretBuffer, ShrunkOrClearedBytesReturnAsZeros) {
  SecretBuffer buffer(test::hex("11 22 33 44 55 66"));
  // Reserving first keeps the resizes below in one allocation. After a move to new memory, the
  // zeros would say nothing about the old bytes. The pointer is taken afterwards because reserve()
  // may itself reallocate.
  buffer.reserve(16);
  const std::uint8_t* storage = buffer.data();

  buffer.resize(2);
  buffer.resize(6);
  EXPECT_EQ(contents(buffer), test::hex("11 22 00 00 00 00"));

  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_GE(buffer.capacity(), 16u);
  buffer.resize(16);
  EXPECT_EQ(contents(buffer), Bytes(16, 0));
  EXPECT_EQ(buffer.data(), storage) << "growth within the capacity must stay in place";
}

TEST(SecretBuffer, MoveEmptiesTheSource) {
  SecretBuffer source(test::hex("de ad be ef"));
  SecretBuffer moved(std::move(source));
  EXPECT_EQ(contents(moved), test::hex("de ad be ef"));
  EXPECT_EQ(source.size(), 0u);      // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.capacity(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.data(), nullptr);  // NOLINT(bugprone-use-after-move)

  // The target starts with a byte of its own, so the assignment has to replace existing contents,
  // not just fill an empty buffer.
  SecretBuffer assigned(test::hex("01"));
  assigned = std::move(moved);
  EXPECT_EQ(contents(assigned), test::hex("de ad be ef"));
  EXPECT_EQ(moved.size(), 0u);  // NOLINT(bugprone-use-after-move)
}

TEST(SecretBuffer, CloneIsIndependent) {
  SecretBuffer original(test::hex("01 02 03"));
  SecretBuffer copy = original.clone();
  copy.span()[0] = 0xff;
  EXPECT_EQ(contents(original), test::hex("01 02 03"));
  EXPECT_EQ(contents(copy), test::hex("ff 02 03"));
}

TEST(SecretArray, MoveZeroesTheSource) {
  SecretArray<4> source(ByteArray<4>{1, 2, 3, 4});
  SecretArray<4> moved(std::move(source));
  EXPECT_EQ(moved.array(), (ByteArray<4>{1, 2, 3, 4}));
  // Moving plain bytes only copies them, so these zeros have to come from SecretArray itself.
  EXPECT_EQ(source.array(), ByteArray<4>{});  // NOLINT(bugprone-use-after-move)

  SecretArray<4> assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.array(), (ByteArray<4>{1, 2, 3, 4}));
  EXPECT_EQ(moved.array(), ByteArray<4>{});  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace qv
