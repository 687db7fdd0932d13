// The sender tree of a channel's mailbox: a Merkle tree over one leaf per member of the server.
//
// A leaf binds a member's device key to its permission bits in the channel and the end of its
// time-out. The owner signs the root in the channel's sender set every revision; a member that
// posts to the mailbox attaches the path from its own leaf, so the mailbox and the readers can
// tell that the post was allowed under a policy revision they may not hold yet.
//
// Shape: the leaves in the order of the policy's member map (ascending device key), so a
// member's index is its position there. Each level is paired (0,1), (2,3), ... into the next;
// a level with an odd number of nodes repeats its last node first. A single node is the root,
// so the root of a one-member server is that member's leaf.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/public_key.h"
#include "model/permissions.h"
#include "platform/bytes.h"
#include "platform/result.h"

namespace qv {

struct Channel;
struct Policy;

inline constexpr std::string_view kSenderLeafLabel = "Quorveline mailbox sender leaf v1";
inline constexpr std::string_view kSenderBranchLabel = "Quorveline mailbox sender branch v1";

// BLAKE3 key derivation under kSenderLeafLabel over the key, the bits masked to the channel
// bits as a 32-bit big-endian number, and the time-out end as a 64-bit big-endian number (the
// two's-complement bits of the stored value).
Bytes32 sender_leaf(const PublicKey& member, Permissions channel_bits, std::int64_t timeout_until);

// BLAKE3 key derivation under kSenderBranchLabel over the left node, then the right one.
Bytes32 sender_branch(const Bytes32& left, const Bytes32& right);

// One leaf per member of the policy, in member order, with its bits in `channel`.
std::vector<Bytes32> hash_sender_leaves(const Policy& policy, const Channel& channel);

// The level above `level`: its nodes hashed in pairs, an odd level's last node paired with
// itself. Empty for an empty level.
std::vector<Bytes32> hash_sender_branches(std::span<const Bytes32> level);

struct SenderPath {
  Bytes32 root{};
  std::vector<Bytes32> siblings;  // from the leaf's level upwards; at most 7 for 128 members

  friend bool operator==(const SenderPath&, const SenderPath&) = default;
};

// The root of the channel's sender tree and the path of the leaf at `leaf_index`. "Unknown
// sender" when the index is not below the number of members.
Result<SenderPath> build_sender_path(const Policy& policy, const Channel& channel,
                                     std::size_t leaf_index);

}  // namespace qv
