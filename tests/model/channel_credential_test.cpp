/*
 * Checks channel credentials against a slow, plainly written model of the same key tree. Each
 * epoch is a leaf of a binary tree of height 32, and a credential for an epoch carries the keys of
 * the subtrees that together cover 0 up to it, so its holder can derive those epochs and not the
 * next. The naive helpers recompute nodes and covers from the owner key and the seed, and the
 * tests compare them with what issue, epoch_key and next_epoch return. Later tests fix the byte
 * layout, the reader's errors and the list of mailbox verifiers.
 */
#include "model/channel_credential.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "crypto/random.h"
#include "model/key_tree.h"
#include "model/signed_bytes.h"
#include "support/hex.h"
#include "support/seeded_random.h"

namespace qv {
namespace {

using test::hex;

Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

const Bytes32 kOwnerKey = filled(0x42);
const Bytes32 kSeed = filled(0x17);

// The tree as its definition reads, without the code's shortcuts: the root over the owner key
// and the seed, then one keyed hash per step from the root down.
Bytes32 naive_node_key(const Bytes32& owner, const Bytes32& seed, int height, std::uint64_t start) {
  Bytes input(owner.begin(), owner.end());
  input.insert(input.end(), seed.begin(), seed.end());
  Bytes32 key = blake3_derive_key("Quorveline chat epoch tree root v2", input);
  // Bit 31 picks the branch below the root, and the walk stops once bit number height is used.
  // Height 32 skips the loop and yields the root; height 0 takes all 32 steps to a leaf. The bits
  // of start below height are never read.
  for (int bit = 31; bit >= height; --bit) {
    const std::uint8_t branch = (start >> bit) & 1;
    key = blake3_keyed_hash(key, ByteSpan(&branch, 1));
  }
  return key;
}

Bytes32 naive_epoch_key(std::uint64_t epoch) { return naive_node_key(kOwnerKey, kSeed, 0, epoch); }

// The cover filled greedily with the largest subtree that still fits below epoch + 1.
std::vector<std::pair<int, std::uint64_t>> naive_cover(std::uint32_t epoch) {
  // Counted in 64 bits because epoch 0xFFFFFFFF gives 2^32, which 32 bits would wrap to 0. Epoch 6
  // gives a count of 7: height 2 at start 0 covers 0 to 3, height 1 at 4 covers 4 and 5, and
  // height 0 at 6 covers 6.
  const std::uint64_t count = std::uint64_t{epoch} + 1;
  std::vector<std::pair<int, std::uint64_t>> nodes;
  std::uint64_t start = 0;
  for (int height = 32; height >= 0; --height) {
    if (start + (std::uint64_t{1} << height) <= count) {
      nodes.emplace_back(height, start);
      start += std::uint64_t{1} << height;
    }
  }
  return nodes;
}

// Turns success into a fixed text, so a comparison with a message fails readably, without asking a
// success for its error or printing key bytes.
std::string error_of(const Result<SecretArray<32>>& result) {
  return result ? std::string("(a key)") : result.error().message;
}

// key_count is the number of one bits in epoch + 1, since the cover uses each height at most once:
// 0xFFFFFFFE gives 32 ones and 32 keys, 0xFFFFFFFF gives a single bit and the root alone.
struct CoverCase {
  std::uint32_t epoch;
  std::size_t key_count;
  std::vector<std::uint32_t> probes;  // epochs to derive, the credential's own among them
};

TEST(ChannelCredential, CoversAndDerivesEveryEpochUpToItsOwn) {
  // For 0xFFFFFFFE the largest subtree ends at 0x7FFFFFFF and the next begins at 0x80000000, so
  // the probes sit on both sides of that seam.
  const CoverCase cases[] = {
      {0, 1, {0}},
      {4, 2, {0, 1, 2, 3, 4}},
      {6, 3, {0, 3, 4, 5, 6}},
      {0xFFFFFFFE, 32, {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFD, 0xFFFFFFFE}},
      {0xFFFFFFFF, 1, {0, 0x12345678, 0xFFFFFFFE, 0xFFFFFFFF}},
  };
  for (const CoverCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "epoch " << c.epoch);
    const ChannelCredential credential = ChannelCredential::issue(kOwnerKey, kSeed, c.epoch);
    EXPECT_EQ(credential.mailbox_seed, kSeed);
    EXPECT_EQ(credential.epoch, c.epoch);
    EXPECT_FALSE(credential.sender_set.has_value());
    EXPECT_TRUE(ChannelCredential::check_set(credential));

    std::vector<Bytes32> expected_keys;
    for (const auto& [height, start] : naive_cover(c.epoch)) {
      expected_keys.push_back(naive_node_key(kOwnerKey, kSeed, height, start));
    }
    // The count written by hand checks the naive cover itself; the comparison after it also fixes
    // the order of the keys, largest subtree first.
    ASSERT_EQ(expected_keys.size(), c.key_count);
    EXPECT_EQ(credential.subtree_keys, expected_keys);

    for (const std::uint32_t e : c.probes) {
      const auto key = ChannelCredential::epoch_key(credential, e);
      ASSERT_TRUE(key) << "epoch key " << e << ": " << key.error().message;
      EXPECT_EQ(key->array(), naive_epoch_key(e)) << "epoch key " << e;
    }
    // The last epoch is left out because adding 1 would wrap to 0, an epoch it does cover.
    if (c.epoch != 0xFFFFFFFF) {
      EXPECT_EQ(error_of(ChannelCredential::epoch_key(credential, c.epoch + 1)),
                "Reconnect to update channel keys");
    }

    // Two derivations chained from the credential's own epoch: its leaf key gives the access key,
    // and the access key gives the verifier. Both therefore depend on the epoch as well as the
    // seed.
    const Bytes32 access = blake3_derive_key("quorveline box access v1", naive_epoch_key(c.epoch));
    EXPECT_EQ(box_access_key(credential), access);
    EXPECT_EQ(mailbox_verifier(credential),
              blake3_derive_key("quorveline mailbox verifier v1", access));
  }
}

TEST(ChannelCredential, HoldsNothingAboveTheEpochsItCovers) {
  // A member left behind at epoch 6 must not reach epoch 7 by any of its keys: none of them
  // is the key of a node on the way from the root to the leaf of 7.
  const ChannelCredential credential = ChannelCredential::issue(kOwnerKey, kSeed, 6);
  for (int height = 0; height <= 32; ++height) {
    // Clears the low bits of 7 to find the node above it at this height: 7, 6, 4, then 0 from
    // height 3 up. The cover of 6 has starts 0, 4 and 6 at heights 2, 1 and 0, so no node is
    // shared. The 64-bit 7 keeps the shift by 32 defined.
    const std::uint64_t start = (std::uint64_t{7} >> height) << height;
    const Bytes32 ancestor = naive_node_key(kOwnerKey, kSeed, height, start);
    for (const Bytes32& key : credential.subtree_keys) {
      EXPECT_NE(key, ancestor) << "height " << height;
    }
  }
  EXPECT_EQ(error_of(ChannelCredential::epoch_key(credential, 7)),
            "Reconnect to update channel keys");
}

// Two messages here differ by one letter: check_set reports the plural for a wrong number of keys,
// while the derivations report the singular when the key they need is absent. An epoch above the
// credential's own gets the reconnect text instead.
TEST(ChannelCredential, KeyListsThatDoNotMatchTheEpoch) {
  const ChannelCredential six = ChannelCredential::issue(kOwnerKey, kSeed, 6);

  ChannelCredential longer = six;
  longer.subtree_keys.push_back(filled(0xEE));
  EXPECT_EQ(ChannelCredential::check_set(longer).error().message, "Invalid channel credentials");
  // The keys the epoch needs are all there, so derivations still work.
  EXPECT_EQ(ChannelCredential::epoch_key(longer, 6)->array(), naive_epoch_key(6));

  ChannelCredential shorter = six;
  shorter.subtree_keys.pop_back();  // the leaf of 6 is gone, the nodes over 0 to 5 stay
  EXPECT_EQ(ChannelCredential::check_set(shorter).error().message, "Invalid channel credentials");
  EXPECT_EQ(ChannelCredential::epoch_key(shorter, 5)->array(), naive_epoch_key(5));
  EXPECT_EQ(error_of(ChannelCredential::epoch_key(shorter, 6)), "Invalid channel credential");
  // Both start from the leaf of the credential's own epoch, 6, so losing that one key breaks them
  // although 5 still derives.
  EXPECT_EQ(box_access_key(shorter).error().message, "Invalid channel credential");
  EXPECT_EQ(mailbox_verifier(shorter).error().message, "Invalid channel credential");

  ChannelCredential empty = six;
  empty.subtree_keys.clear();
  EXPECT_FALSE(ChannelCredential::check_set(empty));
  EXPECT_EQ(error_of(ChannelCredential::epoch_key(empty, 0)), "Invalid channel credential");

  // The root alone covers every epoch here, so a second key is one too many.
  ChannelCredential last = ChannelCredential::issue(kOwnerKey, kSeed, 0xFFFFFFFF);
  last.subtree_keys.push_back(filled(0xEE));
  EXPECT_FALSE(ChannelCredential::check_set(last));
}

TEST(ChannelCredential, TreesDependOnOwnerKeyAndSeedOnly) {
  const ChannelCredential base = ChannelCredential::issue(kOwnerKey, kSeed, 5);
  EXPECT_EQ(ChannelCredential::issue(kOwnerKey, kSeed, 5), base);

  const ChannelCredential other_seed = ChannelCredential::issue(kOwnerKey, filled(0x18), 5);
  const ChannelCredential other_owner = ChannelCredential::issue(filled(0x43), kSeed, 5);
  for (const ChannelCredential* other : {&other_seed, &other_owner}) {
    for (const Bytes32& key : other->subtree_keys) {
      // Every pair is compared, not just equal positions, so a shared key cannot hide at another
      // index.
      for (const Bytes32& mine : base.subtree_keys) EXPECT_NE(key, mine);
    }
    EXPECT_NE(mailbox_verifier(*other), mailbox_verifier(base));
  }
}

TEST(ChannelCredential, NextEpochKeepsTheSeedAndExtendsTheCover) {
  ChannelCredential current = ChannelCredential::issue(kOwnerKey, kSeed, 3);
  // Set so that equality with a freshly issued credential, which has none, proves next_epoch
  // leaves it behind.
  current.sender_set = SignedSenderSet{};
  // Epochs 0 to 3 need one key of height 2, and epoch 4 adds a leaf. The owner key is passed in
  // because the current credential cannot derive that leaf.
  const auto next = ChannelCredential::next_epoch(kOwnerKey, current);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, ChannelCredential::issue(kOwnerKey, kSeed, 4));  // the old sender set dropped
  EXPECT_EQ(error_of(ChannelCredential::epoch_key(current, 4)), "Reconnect to update channel keys");
  for (std::uint32_t e = 0; e <= 3; ++e) {
    EXPECT_EQ(ChannelCredential::epoch_key(*next, e)->array(),
              ChannelCredential::epoch_key(current, e)->array());
  }

  const ChannelCredential last = ChannelCredential::issue(kOwnerKey, kSeed, 0xFFFFFFFF);
  EXPECT_EQ(ChannelCredential::next_epoch(kOwnerKey, last).error().message,
            "Mailbox epoch exhausted");
}

TEST(ChannelCredential, Layout) {
  // The layout does not look at whether the key count fits the epoch.
  ChannelCredential credential{kSeed, 300, {filled(0xA1), filled(0xA2)}, std::nullopt};
  // The epoch 300 is 2 times 128 plus 44, written low group first: 44 with the continuation bit is
  // AC, then 02. The next 02 counts the keys, and the final 0 marks an absent sender set. A full
  // cover for 300 would take five keys.
  Bytes expected(32, 0x17);
  const Bytes head = hex("AC 02 02");
  expected.insert(expected.end(), head.begin(), head.end());
  expected.insert(expected.end(), 32, 0xA1);
  expected.insert(expected.end(), 32, 0xA2);
  expected.push_back(0);
  EXPECT_EQ(to_bytes(credential), expected);
  EXPECT_EQ(from_bytes<ChannelCredential>(expected), credential);

  SeededRandom random(filled(9));
  const SigningKey owner = SigningKey::generate(random);
  credential.sender_set = SenderSet::sign(kLabelMailSenders, SenderSet{1, 2, 3, {}, {}}, owner);
  // The tag turns to 1 and the set follows it directly, with no length in between.
  expected.back() = 1;
  const Bytes set = to_bytes(*credential.sender_set);
  expected.insert(expected.end(), set.begin(), set.end());
  EXPECT_EQ(to_bytes(credential), expected);
  EXPECT_EQ(from_bytes<ChannelCredential>(expected), credential);
}

TEST(ChannelCredential, ReaderRefusals) {
  const Bytes seed(32, 0x17);
  const auto with_seed = [&](const char* rest) {
    Bytes bytes = seed;
    const Bytes tail = hex(rest);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  // The with_seed tails follow a full seed, so the fault lies in the tail. In the first, the fifth
  // byte 10 adds 16 times 2^28, which is 2^32, one above the largest u32. The second spells zero
  // but takes six bytes, and its length alone refuses it. In 00 01 AA AA the epoch is 0 and one
  // key is promised, but only two of its 32 bytes follow.
  const struct {
    const char* what;
    Bytes bytes;
    DecodeErrorKind kind;
  } cases[] = {
      {"epoch above u32", with_seed("80 80 80 80 10 00 00"), DecodeErrorKind::BadVarint},
      {"epoch of six bytes", with_seed("80 80 80 80 80 00 00 00"), DecodeErrorKind::BadVarint},
      {"sender set tag 2", with_seed("00 00 02"), DecodeErrorKind::BadOption},
      {"key cut short", with_seed("00 01 AA AA"), DecodeErrorKind::UnexpectedEnd},
      {"seed cut short", Bytes(31, 0x17), DecodeErrorKind::UnexpectedEnd},
      {"sender set cut short", with_seed("00 00 01 01 02"), DecodeErrorKind::UnexpectedEnd},
  };
  for (const auto& c : cases) {
    const auto result = from_bytes<ChannelCredential>(c.bytes);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
  }
  // The largest epoch in its longest form is accepted.
  const auto last = from_bytes<ChannelCredential>(with_seed("FF FF FF FF 0F 00 00"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->epoch, 0xFFFFFFFFu);
}

TEST(ChannelCredential, VerifierPairsFollowTheRecordsWithCredentials) {
  struct Record {
    std::optional<ChannelCredential> credential;
  };
  const auto credential_of = [](const Record& r) -> const std::optional<ChannelCredential>& {
    return r.credential;
  };
  const ChannelCredential first = ChannelCredential::issue(kOwnerKey, filled(1), 0);
  const ChannelCredential second = ChannelCredential::issue(kOwnerKey, filled(2), 9);
  std::vector<Record> records = {{first}, {std::nullopt}, {second}};

  // The accessor tells the function where a record keeps its credential. A record without one is
  // skipped, so there can be fewer pairs than records, in the same order.
  const auto pairs = mailbox_verifiers(records, credential_of);
  ASSERT_TRUE(pairs);
  const std::vector<MailboxVerifierPair> expected = {{filled(1), *mailbox_verifier(first)},
                                                     {filled(2), *mailbox_verifier(second)}};
  EXPECT_EQ(*pairs, expected);

  // Epoch 2 with no keys cannot derive its leaf, and this one record fails the whole call although
  // the other two credentials are complete.
  records[1].credential = ChannelCredential{filled(3), 2, {}, std::nullopt};
  EXPECT_EQ(mailbox_verifiers(records, credential_of).error().message,
            "Invalid channel credential");
  EXPECT_EQ(mailbox_verifiers(std::vector<Record>{}, credential_of), std::vector<MailboxVerifierPair>{});
}

}  // namespace
}  // namespace qv
