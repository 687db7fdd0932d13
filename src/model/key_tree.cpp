#include "model/key_tree.h"

#include <algorithm>
#include <cassert>

#include "crypto/hash.h"

namespace qv {

EpochCover::EpochCover(std::uint32_t epoch) {
  // epoch + 1 needs 33 bits for the last epoch; its bit 32 alone then names the root.
  const std::uint64_t count = std::uint64_t{epoch} + 1;
  std::uint64_t start = 0;
  for (int bit = kKeyTreeHeight; bit >= 0; --bit) {
    const std::uint64_t size = std::uint64_t{1} << bit;
    if ((count & size) == 0) continue;
    nodes_[count_++] = KeyTreeNode{bit, start};
    start += size;
  }
}

SecretArray<32> epoch_tree_root(std::span<const std::uint8_t, 32> owner_mailbox_key,
                                const Bytes32& mailbox_seed) {
  // Fed in two pieces so the owner key is never copied into a buffer of its own.
  Blake3Hasher hasher = Blake3Hasher::derive_key(kEpochTreeRootLabel);
  hasher.update(owner_mailbox_key);
  hasher.update(mailbox_seed);
  Bytes32 root = hasher.finalize();
  SecretArray<32> out(root);
  secure_wipe(root);
  return out;
}

void descend_key_tree(SecretArray<32>& key, int from_height, int to_height, std::uint64_t epoch) {
  assert(from_height >= to_height && to_height >= 0 && from_height <= kKeyTreeHeight);
  for (int bit = from_height - 1; bit >= to_height; --bit) {
    const std::uint8_t branch = static_cast<std::uint8_t>((epoch >> bit) & 1);
    Bytes32 child = blake3_keyed_hash(key.array(), ByteSpan(&branch, 1));
    std::copy(child.begin(), child.end(), key.data());
    secure_wipe(child);
  }
}

Bytes32 key_tree_node_key(const SecretArray<32>& root, const KeyTreeNode& node) {
  SecretArray<32> key = root.clone();
  descend_key_tree(key, kKeyTreeHeight, node.height, node.start);
  return key.array();
}

}  // namespace qv
