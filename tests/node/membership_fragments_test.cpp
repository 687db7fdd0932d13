// Cutting the owner's text-only reply into fragments and joining them on the joining device.
#include "node/membership_fragments.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/hash.h"

namespace qv {
namespace {

using Fragment = IntroductionBody::MembershipFragment;

// Byte i is i * 7 + salt, cut to eight bits: salt 0 gives 0, 7, 14 and salt 1 gives 1, 8, 15. Two
// replies of one size but different salts therefore differ at every position.
Bytes reply_of(std::size_t size, std::uint8_t salt = 0) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + salt);
  return b;
}

// An empty string means the piece was accepted, whether or not it completed the reply.
std::string error_of(const Result<std::optional<Bytes>>& r) { return r ? "" : r.error().message; }

TEST(MembershipFragmentsTest, AReplyIsCutIntoFullPiecesAndARestAndJoinedInAnyOrder) {
  const Bytes reply = reply_of(2 * kFragmentBytes + 5);
  auto pieces = cut_reply(reply);
  ASSERT_TRUE(pieces) << pieces.error().message;
  ASSERT_EQ(pieces->size(), 3u);
  EXPECT_EQ((*pieces)[0].data.size(), kFragmentBytes);
  EXPECT_EQ((*pieces)[2].data.size(), 5u);
  for (const Fragment& f : *pieces) EXPECT_EQ(f.count, 3);

  // The last piece goes in first, so the result is right only if pieces are placed by index and
  // not by arrival.
  FragmentAssembly assembly;
  EXPECT_EQ(assembly.take((*pieces)[2]).value(), std::nullopt);  // not complete yet
  EXPECT_EQ(assembly.take((*pieces)[2]).value(), std::nullopt);  // a repeat changes nothing
  EXPECT_EQ(assembly.take((*pieces)[0]).value(), std::nullopt);
  EXPECT_EQ(assembly.take((*pieces)[1]).value(), reply);
}

TEST(MembershipFragmentsTest, TheLargestReplyFitsAndOneByteMoreIsRefused) {
  EXPECT_EQ(cut_reply(reply_of(kMaxFragments * kFragmentBytes))->size(), kMaxFragments);
  const auto over = cut_reply(reply_of(kMaxFragments * kFragmentBytes + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Server profile too large for text-only join");
}

TEST(MembershipFragmentsTest, MalformedPiecesAreRefusedAndLeaveTheAssemblyAsItWas) {
  const Bytes32 digest = blake3_hash(reply_of(kFragmentBytes + 1));
  const Bytes full(kFragmentBytes, 1);
  struct Row {
    const char* name;
    Fragment fragment;
  };
  // Index, count, digest, data. In the row with count 57 the index is 56, the last one, where
  // short data is allowed, so the count alone is at fault.
  const std::vector<Row> rows = {
      {"count 0", {0, 0, digest, Bytes{1}}},
      {"count 57", {56, 57, digest, Bytes{1}}},
      {"index equal to count", {2, 2, digest, Bytes{1}}},
      {"empty data", {1, 2, digest, Bytes{}}},
      {"a short piece that is not the last", {0, 2, digest, Bytes(kFragmentBytes - 1, 1)}},
      {"a piece over the size", {1, 2, digest, Bytes(kFragmentBytes + 1, 1)}},
  };
  // Shared by all rows, so that anything a refused piece left behind would upset the good piece at
  // the end.
  FragmentAssembly assembly;
  for (const Row& row : rows) {
    EXPECT_EQ(error_of(assembly.take(row.fragment)), "Invalid membership fragment") << row.name;
  }
  // None of them set up the slots: a good first piece still starts the reply.
  EXPECT_EQ(error_of(assembly.take({0, 2, digest, full})), "");
}

TEST(MembershipFragmentsTest, PiecesOfTwoRepliesOrAlteredDataAreRefused) {
  const Bytes reply = reply_of(kFragmentBytes + 9);
  const auto pieces = cut_reply(reply).value();
  // Same size and so the same count: only the digest tells its pieces from those of `reply`.
  const auto other = cut_reply(reply_of(kFragmentBytes + 9, 1)).value();

  FragmentAssembly mixed;
  ASSERT_EQ(error_of(mixed.take(pieces[0])), "");
  EXPECT_EQ(error_of(mixed.take(other[1])), "Mixed membership replies");
  // A full first piece is well formed under a count of 3 too, so it is refused only for
  // disagreeing with the count already taken.
  Fragment recounted = pieces[0];
  recounted.count = 3;
  EXPECT_EQ(error_of(mixed.take(recounted)), "Mixed membership replies");
  // Completing the reply shows that neither refused piece displaced the first one.
  EXPECT_EQ(mixed.take(pieces[1]).value(), reply);

  FragmentAssembly altered;
  Fragment changed = pieces[1];
  // The size and the carried digest stay as they were, so the change shows only once the joined
  // bytes are hashed.
  changed.data[0] ^= 0xFF;
  ASSERT_EQ(error_of(altered.take(pieces[0])), "");
  EXPECT_EQ(error_of(altered.take(changed)), "Incomplete membership reply");
}

}  // namespace
}  // namespace qv
