#include "backup/block_stream.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "crypto/aead.h"

namespace qv {
namespace {

constexpr std::uint32_t kLastCounter = std::numeric_limits<std::uint32_t>::max();

SecretArray<32> test_key() {
  Bytes32 key;
  key.fill(0x5A);
  return SecretArray<32>(key);
}

BackupNoncePrefix test_prefix() {
  BackupNoncePrefix prefix;
  for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<std::uint8_t>(0xA0 + i);
  return prefix;
}

// A buffer holding `text` with room for the tag after it.
Bytes block_of(std::string_view text) {
  Bytes block(as_bytes(text).begin(), as_bytes(text).end());
  block.resize(block.size() + kAeadTagBytes);
  return block;
}

std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(as_chars(bytes)); }

// What a block must be, built from the layout alone: the prefix, the counter big-endian and the
// last-block byte as nonce, the magic as associated data.
Bytes expected_block(std::string_view text, std::uint32_t counter, bool last) {
  Bytes24 nonce{};
  const BackupNoncePrefix prefix = test_prefix();
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  nonce[19] = static_cast<std::uint8_t>(counter >> 24);
  nonce[20] = static_cast<std::uint8_t>(counter >> 16);
  nonce[21] = static_cast<std::uint8_t>(counter >> 8);
  nonce[22] = static_cast<std::uint8_t>(counter);
  nonce[23] = last ? 1 : 0;
  return aead_seal(test_key().array(), nonce, as_bytes("QVPROF01"), as_bytes(text));
}

TEST(BackupStreamTest, BlocksFollowTheNonceLayoutAndOpenInOrder) {
  // A counter above 2^24 shows the byte order of every counter byte.
  const std::uint32_t start = 0x01020304;
  BackupStream sealer(test_key(), test_prefix(), start);
  std::vector<Bytes> sealed = {block_of("first"), block_of(""), block_of("third")};
  ASSERT_TRUE(sealer.seal_block(sealed[0], false));
  ASSERT_TRUE(sealer.seal_block(sealed[1], false));
  ASSERT_TRUE(sealer.seal_block(sealed[2], true));
  EXPECT_TRUE(sealer.finished());

  EXPECT_EQ(sealed[0], expected_block("first", start, false));
  EXPECT_EQ(sealed[1], expected_block("", start + 1, false));
  EXPECT_EQ(sealed[1].size(), kAeadTagBytes);
  EXPECT_EQ(sealed[2], expected_block("third", start + 2, true));

  BackupStream opener(test_key(), test_prefix(), start);
  auto first = opener.open_next_block(sealed[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(text_of(*first), "first");
  auto second = opener.open_next_block(sealed[1]);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  auto last = opener.open_last_block(sealed[2]);
  ASSERT_TRUE(last);
  EXPECT_EQ(text_of(*last), "third");
  EXPECT_TRUE(opener.finished());
}

// Places taken one after the other and sealed in any order make the same blocks as sealing
// in turn; the counter's final value is refused as a place, as it is for an ordinary block.
TEST(BackupStreamTest, BlocksSealedAtTakenPlacesAreTheBlocksOfThoseCounters) {
  BackupStream sealer(test_key(), test_prefix(), 7);
  auto first = sealer.take_position();
  auto second = sealer.take_position();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, 7u);
  EXPECT_EQ(*second, 8u);
  Bytes a = block_of("alpha");
  Bytes b = block_of("beta");
  ASSERT_TRUE(sealer.seal_at(*second, b));
  ASSERT_TRUE(sealer.seal_at(*first, a));
  EXPECT_EQ(a, expected_block("alpha", 7, false));
  EXPECT_EQ(b, expected_block("beta", 8, false));
  Bytes c = block_of("gamma");
  ASSERT_TRUE(sealer.seal_block(c, false));
  EXPECT_EQ(c, expected_block("gamma", 9, false));

  BackupStream at_end(test_key(), test_prefix(), kLastCounter);
  EXPECT_FALSE(at_end.take_position());
  EXPECT_EQ(at_end.counter(), kLastCounter);
}

TEST(BackupStreamTest, BlocksOutOfPlaceDoNotOpen) {
  BackupStream sealer(test_key(), test_prefix());
  std::vector<Bytes> blocks = {block_of("aaaa"), block_of("bbbb"), block_of("")};
  ASSERT_TRUE(sealer.seal_block(blocks[0], false));
  ASSERT_TRUE(sealer.seal_block(blocks[1], false));
  ASSERT_TRUE(sealer.seal_block(blocks[2], true));

  struct Case {
    const char* name;
    std::vector<int> order;  // indexes into blocks; the last one is opened as the last block
  };
  const Case cases[] = {
      {"swapped", {1, 0, 2}},
      {"replayed", {0, 0, 1, 2}},
      {"dropped", {0, 2}},
      {"ordinary block as last", {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupStream opener(test_key(), test_prefix());
    bool failed = false;
    for (std::size_t i = 0; i < c.order.size() && !failed; ++i) {
      Bytes copy = blocks[static_cast<std::size_t>(c.order[i])];
      auto opened =
          i + 1 == c.order.size() ? opener.open_last_block(copy) : opener.open_next_block(copy);
      if (!opened) {
        EXPECT_EQ(opened.error().message, "Incorrect passphrase or damaged backup");
        // Nothing of an unauthenticated block is left for a careless caller to use.
        EXPECT_EQ(Bytes(copy.begin(), copy.end() - kAeadTagBytes),
                  Bytes(copy.size() - kAeadTagBytes, 0));
        failed = true;
      }
    }
    EXPECT_TRUE(failed);
  }

  // The last block opened as an ordinary one fails too.
  BackupStream opener(test_key(), test_prefix(), 2);
  Bytes last = blocks[2];
  EXPECT_FALSE(opener.open_next_block(last));
}

TEST(BackupStreamTest, TheCounterFinalValueIsOnlyForTheLastBlock) {
  BackupStream sealer(test_key(), test_prefix(), kLastCounter);
  Bytes block = block_of("x");
  const Bytes before = block;
  auto refused = sealer.seal_block(block, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(block, before);
  EXPECT_EQ(sealer.counter(), kLastCounter);
  ASSERT_TRUE(sealer.seal_block(block, true));
  EXPECT_EQ(block, expected_block("x", kLastCounter, true));

  BackupStream exhausted(test_key(), test_prefix(), kLastCounter);
  Bytes ordinary = expected_block("x", kLastCounter, false);
  EXPECT_FALSE(exhausted.open_next_block(ordinary));
  auto last = exhausted.open_last_block(block);
  ASSERT_TRUE(last);
  EXPECT_EQ(text_of(*last), "x");

  BackupStream before_end(test_key(), test_prefix(), kLastCounter - 1);
  Bytes one = block_of("y");
  EXPECT_TRUE(before_end.seal_block(one, false));
  EXPECT_EQ(before_end.counter(), kLastCounter);
}

TEST(BackupStreamTest, NothingFollowsTheLastBlock) {
  BackupStream sealer(test_key(), test_prefix());
  Bytes last = block_of("");
  ASSERT_TRUE(sealer.seal_block(last, true));
  Bytes more = block_of("late");
  EXPECT_FALSE(sealer.seal_block(more, false));
  EXPECT_FALSE(sealer.seal_block(more, true));

  // A failed last block ends the stream too: no second guess at another block.
  BackupStream opener(test_key(), test_prefix());
  Bytes damaged = last;
  damaged[0] ^= 1;
  EXPECT_FALSE(opener.open_last_block(damaged));
  EXPECT_TRUE(opener.finished());
  EXPECT_FALSE(opener.open_last_block(last));
}

}  // namespace
}  // namespace qv
