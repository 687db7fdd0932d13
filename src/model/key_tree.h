// The key tree of a channel's mailbox: a binary tree whose 2^32 leaves are the channel's key
// epochs, with one 32-byte key per node.
//
// The root comes from the owner's private mailbox key and the channel's mailbox seed; a child's
// key is the keyed BLAKE3 hash of one byte (0 left, 1 right) under its parent's key. Holding a
// node's key therefore means holding every epoch key below it and nothing else, which is what
// lets the owner hand a member the epochs up to now without the ones to come: the member gets
// the few nodes that cover 0 to the current epoch (EpochCover), never a node above them.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/secret_buffer.h"
#include "platform/bytes.h"

namespace qv {

inline constexpr std::string_view kEpochTreeRootLabel = "Quorveline chat epoch tree root v2";
inline constexpr int kKeyTreeHeight = 32;

// A node of height h (0 for a leaf, 32 for the root) starting at epoch `start`, a multiple of
// 2^h; it covers the epochs start to start + 2^h - 1.
struct KeyTreeNode {
  int height = 0;
  std::uint64_t start = 0;

  bool covers(std::uint64_t epoch) const {
    return epoch >= start && epoch - start < (std::uint64_t{1} << height);
  }

  friend bool operator==(const KeyTreeNode&, const KeyTreeNode&) = default;
};

// The nodes, largest first, that together cover exactly the epochs 0 to `epoch`: one node per
// one bit of epoch + 1 (a count up to 2^32, so the last epoch is covered by the root alone).
// At most 32 nodes, kept inline so that deriving a key allocates nothing.
class EpochCover {
 public:
  explicit EpochCover(std::uint32_t epoch);

  std::span<const KeyTreeNode> nodes() const { return {nodes_.data(), count_}; }

 private:
  std::array<KeyTreeNode, kKeyTreeHeight> nodes_{};
  std::size_t count_ = 0;
};

// BLAKE3 key derivation under kEpochTreeRootLabel over the owner key, then the seed.
SecretArray<32> epoch_tree_root(std::span<const std::uint8_t, 32> owner_mailbox_key,
                                const Bytes32& mailbox_seed);

// Turns the key of a node of height `from_height` into the key of its descendant of height
// `to_height` on the way to `epoch`, which the node must cover: one step per bit position
// from_height - 1 down to to_height of the epoch. Intermediate keys are overwritten in place.
void descend_key_tree(SecretArray<32>& key, int from_height, int to_height, std::uint64_t epoch);

// The key of `node`, walked down from the root.
Bytes32 key_tree_node_key(const SecretArray<32>& root, const KeyTreeNode& node);

}  // namespace qv
