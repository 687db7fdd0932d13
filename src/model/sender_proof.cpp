/*
 * Decides whether an entry newer than the reader's policy is acceptable on the strength of the
 * proof it carries. The order matters: the path's shape is bounded first, the owner's signature
 * makes the sender set believable, the set is tied to this entry and the local credential, and
 * only then is its root worth comparing. The entry's own needs are weighed last, against bits the
 * root has confirmed.
 */
#include "model/sender_proof.h"

#include <limits>

#include "model/permissions.h"
#include "model/sender_tree.h"
#include "model/signed_bytes.h"

namespace qv {

Result<bool> verify_sender_proof(const SenderProof& proof, const SignedPolicy& local,
                                 const Entry& entry, Clock& clock) {
  const Policy& policy = local.policy;
  // With local revision 5, an entry of revision 5 is refused here and one of revision 6 goes on.
  if (entry.server_id != policy.server_id || entry.revision <= policy.revision) {
    return fail("Unexpected permission proof");
  }
  // The length test must come first, since it keeps the shift in range. Three siblings allow
  // leaves 0 to 7, an empty path only leaf 0; a larger index would carry high bits the loop below
  // ignores.
  if (proof.path.size() > kMaxSenderPathLength ||
      proof.leaf_index >= (std::uint32_t{1} << proof.path.size())) {
    return fail("Invalid proof length");
  }
  const ChannelRecord* record = local.channel_record(entry.channel_id);
  if (record == nullptr || !record->credential) return fail("No mailbox for this channel");

  const SenderSet& set = proof.senders.set;
  QV_CHECK(SenderSet::verify(proof.senders, kLabelMailSenders, policy.owner));
  if (set.server_id != entry.server_id || set.channel_id != entry.channel_id ||
      set.revision != entry.revision) {
    return fail("Wrong channel or epoch");
  }
  QV_TRY(const Bytes32 verifier, mailbox_verifier(*record->credential));
  if (verifier != set.verifier) return fail("Wrong channel or epoch");

  // The leaf binds only the channel bits, so nothing above them counts as proven.
  const Permissions proven = proof.permissions & CHANNEL_PERMISSIONS;
  const auto timeout_end = static_cast<std::int64_t>(proof.value);
  Bytes32 node = sender_leaf(entry.author, proven, timeout_end);
  for (std::size_t level = 0; level < proof.path.size(); ++level) {
    // Bit `level` of the index gives the side: leaf 5 (binary 101) is a right, then a left, then a
    // right child.
    const bool node_is_left = ((proof.leaf_index >> level) & 1) == 0;
    node = node_is_left ? sender_branch(node, proof.path[level])
                        : sender_branch(proof.path[level], node);
  }
  if (node != set.sender_root) return fail("Invalid sender proof");

  QV_TRY(const Permissions needed, Entry::validate(entry, clock));
  // Viewing the channel is required on top of whatever the entry itself asks for.
  const Permissions required = needed | VIEW_CHANNELS;
  // A time-out end beyond the signed range can only lie in the future of any entry.
  const bool timed_out = proof.value > static_cast<std::uint64_t>(
                                           std::numeric_limits<std::int64_t>::max()) ||
                         entry.time < timeout_end;
  if ((required & ~proven) != 0 || timed_out || !carried_by_mailbox(entry.body)) {
    return fail("Sender lacks permission");
  }
  return (proven & MODERATE) != 0;
}

}  // namespace qv
