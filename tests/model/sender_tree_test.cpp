#include "model/sender_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "model/community.h"

namespace qv {
namespace {

PublicKey device(int n) {
  Bytes32 seed{};
  seed[0] = static_cast<std::uint8_t>(n);
  seed[1] = static_cast<std::uint8_t>(n >> 8);
  seed[2] = 0x5E;
  return SigningKey::from_seed(seed).public_key();
}

constexpr std::uint64_t kSpeakers = 3;

// A server of `count` members; the first key is the owner. Members differ in what they may do
// in the channel (every third speaks, every fifth is timed out, every seventh cannot see the
// channel), so the leaves differ in every field they hash.
struct Server {
  Policy policy;
  Channel channel;
};

Server make_server(int count) {
  Server s;
  s.policy.server_id = 7;
  s.policy.revision = 1;
  s.policy.name = "Trees";
  s.policy.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, VIEW_CHANNELS | REACT_TO_MESSAGES};
  s.policy.roles[kSpeakers] = Role{kSpeakers, "Speakers", 1, SEND_MESSAGES | INVITE_MEMBERS};
  s.channel.id = 40;
  s.channel.name = "talk";
  s.channel.overrides[kEveryoneRole] = ChannelOverride{0, 0};
  for (int i = 0; i < count; ++i) {
    Member m;
    if (i % 3 == 1) m.roles.insert(kSpeakers);
    if (i % 5 == 2) m.timeout_until = 0x0102030405060708 + i;
    s.policy.members.emplace(device(i), m);
    if (i % 7 != 3) s.channel.members.insert(device(i));
  }
  s.channel.hidden = true;
  s.policy.owner = device(0);
  return s;
}

// The leaf as its definition reads: the 44 bytes spelled out one by one.
Bytes32 naive_leaf(const PublicKey& key, std::uint32_t bits, std::int64_t until) {
  Bytes input(key.bytes.begin(), key.bytes.end());
  for (int shift = 24; shift >= 0; shift -= 8) input.push_back((bits >> shift) & 0xFF);
  const auto u = static_cast<std::uint64_t>(until);
  for (int shift = 56; shift >= 0; shift -= 8) input.push_back((u >> shift) & 0xFF);
  return blake3_derive_key("Quorveline mailbox sender leaf v1", input);
}

Bytes32 naive_branch(const Bytes32& left, const Bytes32& right) {
  Bytes input(left.begin(), left.end());
  input.insert(input.end(), right.begin(), right.end());
  return blake3_derive_key("Quorveline mailbox sender branch v1", input);
}

// The root by recursion over the whole level, padding an odd level with its last node.
Bytes32 naive_root(std::vector<Bytes32> level) {
  if (level.size() == 1) return level[0];
  if (level.size() % 2 == 1) level.push_back(level.back());
  std::vector<Bytes32> up;
  for (std::size_t i = 0; i < level.size(); i += 2) up.push_back(naive_branch(level[i], level[i + 1]));
  return naive_root(up);
}

// What a reader of a proof does: bit k of the index says on which side the k-th sibling sits.
Bytes32 fold_path(Bytes32 node, std::size_t index, const std::vector<Bytes32>& siblings) {
  for (std::size_t k = 0; k < siblings.size(); ++k) {
    node = ((index >> k) & 1) == 0 ? naive_branch(node, siblings[k]) : naive_branch(siblings[k], node);
  }
  return node;
}

TEST(SenderTree, LeafHashesKeyChannelBitsAndTimeOutEnd) {
  const Server s = make_server(3);
  std::vector<Bytes32> expected;
  for (const auto& [key, member] : s.policy.members) {
    // Only the channel bits count: the owner's all-permissions become 0xFFF, a speaker's
    // Invite members bit is dropped.
    const Permissions bits = channel_permissions(s.policy, key, s.channel) & 0xFFF;
    expected.push_back(naive_leaf(key, bits, member.timeout_until));
  }
  EXPECT_EQ(hash_sender_leaves(s.policy, s.channel), expected);

  const PublicKey k = device(9);
  EXPECT_EQ(sender_leaf(k, ALL_PERMISSIONS, 0), naive_leaf(k, 0xFFF, 0));
  EXPECT_NE(sender_leaf(k, 0x3, 5), sender_leaf(k, 0x1, 5));
  EXPECT_NE(sender_leaf(k, 0x3, 5), sender_leaf(k, 0x3, 6));
}

TEST(SenderTree, RootAndEveryPathAgreeWithTheNaiveTree) {
  struct Case {
    int members;
    std::size_t path_length;
  };
  // 3: an odd first level; 6: an odd second level (6, 3, 2, 1); 128: the largest server.
  const Case cases[] = {{1, 0}, {3, 2}, {6, 3}, {128, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.members << " members");
    const Server s = make_server(c.members);
    const std::vector<Bytes32> leaves = hash_sender_leaves(s.policy, s.channel);
    ASSERT_EQ(leaves.size(), static_cast<std::size_t>(c.members));
    const Bytes32 root = naive_root(leaves);

    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const auto path = build_sender_path(s.policy, s.channel, i);
      ASSERT_TRUE(path) << path.error().message;
      EXPECT_EQ(path->root, root) << "leaf " << i;
      ASSERT_EQ(path->siblings.size(), c.path_length) << "leaf " << i;
      EXPECT_EQ(fold_path(leaves[i], i, path->siblings), root) << "leaf " << i;
    }

    const auto beyond = build_sender_path(s.policy, s.channel, leaves.size());
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().message, "Unknown sender");
  }
}

TEST(SenderTree, OddLevelsPairTheirLastNodeWithItself) {
  const Server one = make_server(1);
  const auto single = build_sender_path(one.policy, one.channel, 0);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->root, hash_sender_leaves(one.policy, one.channel)[0]);

  const Server three = make_server(3);
  const std::vector<Bytes32> leaves = hash_sender_leaves(three.policy, three.channel);
  const auto last = build_sender_path(three.policy, three.channel, 2);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->siblings[0], leaves[2]);
  EXPECT_EQ(last->siblings[1], naive_branch(leaves[0], leaves[1]));
  EXPECT_EQ(last->root,
            naive_branch(naive_branch(leaves[0], leaves[1]), naive_branch(leaves[2], leaves[2])));

  EXPECT_EQ(hash_sender_branches(leaves),
            (std::vector<Bytes32>{naive_branch(leaves[0], leaves[1]), naive_branch(leaves[2], leaves[2])}));
  EXPECT_TRUE(hash_sender_branches({}).empty());
}

TEST(SenderTree, ServerWithoutMembersHasNoSender) {
  Server s = make_server(1);
  s.policy.members.clear();
  const auto path = build_sender_path(s.policy, s.channel, 0);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message, "Unknown sender");
}

// The tree of a three-member server against values computed with an independent BLAKE3
// ("b3sum --derive-key" under the leaf and branch labels): the owner with every channel bit,
// a member timed out "until" -1 (all 64 bits set), and one timed out until 1,700,000,000,000.
TEST(SenderTree, MatchesAnIndependentComputation) {
  Policy policy;
  policy.server_id = 9;
  policy.roles[kEveryoneRole] = Role{kEveryoneRole, "Everyone", 0, VIEW_CHANNELS | SEND_MESSAGES};
  PublicKey keys[3];
  for (int i = 0; i < 3; ++i) keys[i].bytes.fill(static_cast<std::uint8_t>(i + 1));
  policy.owner = keys[0];
  policy.members[keys[0]] = Member{};
  policy.members[keys[1]] = Member{};
  policy.members[keys[1]].timeout_until = -1;
  policy.members[keys[2]] = Member{};
  policy.members[keys[2]].timeout_until = 1'700'000'000'000;
  Channel channel;
  channel.id = 3;
  channel.kind = ChannelKind::Text;

  const std::string leaves[] = {
      "77b7b45ecef380b709119c578d7b121a48629edb80f8af1df395fc37634b9b09",
      "4465a1d031f242758c1d0d57d14b27621d39f4f929a2e3342798a8fc34e380fc",
      "d1fe7ad71acaf1db37e9c77512b90e3dd0d51f2e187ddb6eb0626c752b3464e0",
  };
  const std::string first_pair = "e4271a9b54c3ca8513993e94f9a9c1fdce194504cdddaa3c0fb00b40ae5a5853";
  const std::string last_alone = "b51a5683ed2170f9732e4b4fc74b00c397779fbf6a3d030b1e05f4369fad06bb";
  const std::string root = "0083518e80e78bd511bc933c27486a8c901c9453994c7a5d83911fcbf8c3e377";

  const std::vector<Bytes32> hashed = hash_sender_leaves(policy, channel);
  ASSERT_EQ(hashed.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(to_hex(hashed[i]), leaves[i]) << i;
  const struct {
    std::size_t leaf;
    std::vector<std::string> siblings;
  } paths[] = {
      {0, {leaves[1], last_alone}},
      {1, {leaves[0], last_alone}},
      {2, {leaves[2], first_pair}},  // the odd one out is its own sibling
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.leaf);
    auto path = build_sender_path(policy, channel, p.leaf);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(to_hex(path->root), root);
    std::vector<std::string> siblings;
    for (const Bytes32& sibling : path->siblings) siblings.push_back(to_hex(sibling));
    EXPECT_EQ(siblings, p.siblings);
  }
  // One member: its leaf is the root.
  policy.members.erase(keys[1]);
  policy.members.erase(keys[2]);
  EXPECT_EQ(to_hex(build_sender_path(policy, channel, 0)->root), leaves[0]);
}

}  // namespace
}  // namespace qv
