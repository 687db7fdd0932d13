/*
 * Assembles a sender's proof from two sources that must agree. The policy gives the leaf index,
 * the path and a root computed on this device; the credential gives the sender set, whose root and
 * ids are compared before any of the proof is filled in.
 */
#include "mail/sender_authorization.h"

#include <cstdint>
#include <iterator>

#include "model/permissions.h"
#include "model/sender_tree.h"

namespace qv {

Result<SenderProof> authorize_sender(const ChannelCredential& keys,
                                     const SignedPolicy& signed_policy, const Entry& entry) {
  const ChannelRecord* record = signed_policy.channel_record(entry.channel_id);
  if (record == nullptr) return fail("Unknown channel");
  const Policy& policy = signed_policy.policy;
  // A member's leaf index is its place in the member map, which is ordered by device key.
  const auto member = policy.members.find(entry.author);
  if (member == policy.members.end()) return fail("Unknown sender");
  // Counts places in key order, so a new member with a smaller key shifts the index: among A < B <
  // C, C has 2, and 1 once A leaves.
  const auto leaf_index =
      static_cast<std::size_t>(std::distance(policy.members.begin(), member));
  QV_TRY(const SenderPath path, build_sender_path(policy, record->channel, leaf_index));

  if (!keys.sender_set) return fail("Missing sender authorization");
  const SenderSet& set = keys.sender_set->set;
  // The ids are compared with the entry's, so an entry written under an earlier revision is
  // refused too.
  if (set.sender_root != path.root || set.server_id != entry.server_id ||
      set.channel_id != entry.channel_id || set.revision != entry.revision) {
    return fail("The server changed. Send again");
  }

  SenderProof proof;
  // The mask drops any bits outside the channel set.
  proof.permissions = channel_permissions(policy, entry.author, record->channel) &
                      CHANNEL_PERMISSIONS;
  proof.value = static_cast<std::uint64_t>(member->second.timeout_until);
  proof.leaf_index = static_cast<std::uint8_t>(leaf_index);
  proof.path = path.siblings;
  proof.senders = *keys.sender_set;
  return proof;
}

}  // namespace qv
