/*
 * Derives the epoch keys a channel member may hold and the mailbox values that follow from them,
 * and encodes the credential. The owner's path goes from its mailbox key and the seed to a tree
 * root, and from there to one key per node of the epoch's cover. The member's path starts at those
 * stored keys: epoch_key walks down to a single epoch, and box_access_key and mailbox_verifier
 * derive onward from the result. Both sides rebuild the cover from the epoch number, so keys and
 * nodes are matched by position alone.
 */
#include "model/channel_credential.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "crypto/hash.h"
#include "model/key_tree.h"

namespace qv {

ChannelCredential ChannelCredential::issue(std::span<const std::uint8_t, 32> owner_mailbox_key,
                                           const Bytes32& mailbox_seed, std::uint32_t epoch) {
  const SecretArray<32> root = epoch_tree_root(owner_mailbox_key, mailbox_seed);
  const EpochCover cover(epoch);
  ChannelCredential credential;
  credential.mailbox_seed = mailbox_seed;
  credential.epoch = epoch;
  credential.subtree_keys.reserve(cover.nodes().size());
  // The keys must keep the cover's order, since epoch_key pairs them by index. Epoch 4 means five
  // epochs to cover, and 5 is binary 101, so there are two keys: one for epochs 0 to 3, one for
  // epoch 4.
  for (const KeyTreeNode& node : cover.nodes()) {
    credential.subtree_keys.push_back(key_tree_node_key(root, node));
  }
  return credential;
}

Result<ChannelCredential> ChannelCredential::next_epoch(
    std::span<const std::uint8_t, 32> owner_mailbox_key, const ChannelCredential& current) {
  // Without this test epoch + 1 would wrap to 0 and issue a credential for the first epoch.
  if (current.epoch == UINT32_MAX) return fail("Mailbox epoch exhausted");
  return issue(owner_mailbox_key, current.mailbox_seed, current.epoch + 1);
}

Result<SecretArray<32>> ChannelCredential::epoch_key(const ChannelCredential& credential,
                                                     std::uint32_t epoch) {
  if (epoch > credential.epoch) return fail("Reconnect to update channel keys");
  // The k-th key belongs to the k-th node of the cover; a list that is too short simply runs
  // out before the node that holds the epoch, one that is too long has keys nobody looks at.
  const EpochCover cover(credential.epoch);
  const auto nodes = cover.nodes();
  const std::size_t usable = std::min(nodes.size(), credential.subtree_keys.size());
  for (std::size_t k = 0; k < usable; ++k) {
    if (!nodes[k].covers(epoch)) continue;
    SecretArray<32> key(credential.subtree_keys[k]);
    // With a credential for epoch 4 and epoch 2 requested, node 0 covers 0 to 3, so its key is
    // taken down to height 0 along the path to epoch 2.
    descend_key_tree(key, nodes[k].height, 0, epoch);
    return key;
  }
  return fail("Invalid channel credential");
}

Status ChannelCredential::check_set(const ChannelCredential& credential) {
  // epoch + 1 wraps to 0 for the last epoch, whose cover is the root alone.
  const std::uint32_t count = credential.epoch + 1;
  // Epoch 6 gives 7, binary 111, so three keys; epoch 7 gives 8, binary 1000, so one. Only the
  // number of keys is compared, not their values.
  const std::size_t expected = count == 0 ? 1 : static_cast<std::size_t>(std::popcount(count));
  if (credential.subtree_keys.size() != expected) return fail("Invalid channel credentials");
  return ok();
}

Bytes32 derive_box_access_key(const SecretArray<32>& epoch_key) {
  return blake3_derive_key(kBoxAccessLabel, epoch_key.span());
}

Bytes32 derive_mailbox_verifier(const Bytes32& box_access_key) {
  // Needs the access key alone, so whoever holds that key can compute the verifier, while BLAKE3
  // offers no way back from the verifier to the key.
  return blake3_derive_key(kMailboxVerifierLabel, box_access_key);
}

Result<Bytes32> box_access_key(const ChannelCredential& credential) {
  QV_TRY(const SecretArray<32> key, ChannelCredential::epoch_key(credential, credential.epoch));
  return derive_box_access_key(key);
}

Result<Bytes32> mailbox_verifier(const ChannelCredential& credential) {
  QV_TRY(const Bytes32 access_key, box_access_key(credential));
  return derive_mailbox_verifier(access_key);
}

void write_key32_list(RecordWriter& w, const std::vector<Bytes32>& keys) {
  w.write_list(keys, [](RecordWriter& out, const Bytes32& key) { out.write_bytes32(key); });
}

DecodeResult<std::vector<Bytes32>> read_key32_list(RecordReader& r) {
  return r.read_list([](RecordReader& in) { return in.read_bytes32(); });
}

void write_channel_credential(RecordWriter& w, const ChannelCredential& credential) {
  w.write_bytes32(credential.mailbox_seed);
  w.write_varint(credential.epoch);
  write_key32_list(w, credential.subtree_keys);
  w.write_option(credential.sender_set, write_signed_sender_set);
}

DecodeResult<ChannelCredential> read_channel_credential(RecordReader& r) {
  ChannelCredential credential;
  QV_TRY(credential.mailbox_seed, r.read_bytes32());
  QV_TRY(credential.epoch, r.read_varint_u32());
  QV_TRY(credential.subtree_keys, read_key32_list(r));
  QV_TRY(credential.sender_set, r.read_option(read_signed_sender_set));
  return credential;
}

}  // namespace qv
