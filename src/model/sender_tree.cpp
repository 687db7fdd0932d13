/*
 * Builds the Merkle tree over a channel's senders and the path that proves one leaf. Each member
 * of the policy gets a leaf, even one without rights in the channel, and levels are hashed
 * pairwise until one node is left. Builder and checker must agree on leaf bytes, child order and
 * the pairing of odd levels, or the roots differ.
 */
#include "model/sender_tree.h"

#include <algorithm>
#include <utility>

#include "crypto/hash.h"
#include "model/community.h"

namespace qv {

namespace {

// Most significant byte first on any machine: 0x01020304 becomes 01 02 03 04.
void put_be32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

void put_be64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace

Bytes32 sender_leaf(const PublicKey& member, Permissions channel_bits, std::int64_t timeout_until) {
  // 32 key bytes, 4 of permissions and 8 of time-out end make 44.
  ByteArray<44> input{};
  std::copy(member.bytes.begin(), member.bytes.end(), input.begin());
  put_be32(input.data() + 32, channel_bits & CHANNEL_PERMISSIONS);
  put_be64(input.data() + 36, static_cast<std::uint64_t>(timeout_until));
  return blake3_derive_key(kSenderLeafLabel, input);
}

Bytes32 sender_branch(const Bytes32& left, const Bytes32& right) {
  ByteArray<64> input{};
  std::copy(left.begin(), left.end(), input.begin());
  std::copy(right.begin(), right.end(), input.begin() + 32);
  // Leaves and branches hash under separate labels, so one cannot pass for the other.
  return blake3_derive_key(kSenderBranchLabel, input);
}

// A leaf's index is the member's position when iterating policy.members, so callers must count in
// that same order.
std::vector<Bytes32> hash_sender_leaves(const Policy& policy, const Channel& channel) {
  std::vector<Bytes32> leaves;
  leaves.reserve(policy.members.size());
  for (const auto& [key, member] : policy.members) {
    leaves.push_back(
        sender_leaf(key, channel_permissions(policy, key, channel), member.timeout_until));
  }
  return leaves;
}

std::vector<Bytes32> hash_sender_branches(std::span<const Bytes32> level) {
  std::vector<Bytes32> next;
  next.reserve((level.size() + 1) / 2);
  for (std::size_t i = 0; i < level.size(); i += 2) {
    // A node without a right neighbour is paired with itself, so five leaves shrink to 3, 2 and 1
    // nodes.
    const Bytes32& right = i + 1 < level.size() ? level[i + 1] : level[i];
    next.push_back(sender_branch(level[i], right));
  }
  return next;
}

Result<SenderPath> build_sender_path(const Policy& policy, const Channel& channel,
                                     std::size_t leaf_index) {
  std::vector<Bytes32> level = hash_sender_leaves(policy, channel);
  // This also stops an empty member list before level.front() is reached.
  if (leaf_index >= level.size()) return fail("Unknown sender");

  SenderPath path;
  std::size_t index = leaf_index;
  // For leaf 4 of five, the indices are 4, 2 and 1: the first two siblings are the node itself,
  // the third is node 0. A single member gets an empty path and its leaf as root.
  while (level.size() > 1) {
    // The last node of an odd level is its own sibling, exactly as hash_sender_branches pairs it.
    const std::size_t sibling = index ^ 1;
    path.siblings.push_back(sibling < level.size() ? level[sibling] : level[index]);
    level = hash_sender_branches(level);
    index /= 2;
  }
  path.root = level.front();
  return path;
}

}  // namespace qv
