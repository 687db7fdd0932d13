// Taking in a policy a peer sent: from the owner's welcome on a join, or from any member
// afterwards.
#include <algorithm>
#include <utility>

#include "node/node.h"

namespace qv {

// Settles what a policy from a peer does to the one held for `server`: nothing, an addition of
// channels, a replacement by way of apply_owner_policy, or our removal from the server. Older
// revisions and exact repeats return success before any signature is verified. The owner key to
// verify against comes from our own records, the stored policy or the join in progress, and not
// from the received policy. A first policy has to come from that owner directly and list this
// device; later ones may be passed on by any peer.
Status Node::receive_policy(const SignedPolicy& received, const PublicKey& sender,
                            std::uint64_t server) {
  const auto known = servers_.find(server);
  if (known != servers_.end()) {
    const SignedPolicy& stored = known->second.policy;
    if (received.policy.server_id == stored.policy.server_id &&
        received.policy.owner == stored.policy.owner) {
      if (received.policy.revision < stored.policy.revision) return {};
      if (received.policy == stored.policy && received.signature == stored.signature) {
        // An identical policy can still carry channel records we lack. Holding channels 1 and 2
        // and receiving 2 and 3, this is false and the merge below adds 3.
        const bool nothing_new = std::all_of(
            received.channels.begin(), received.channels.end(), [&](const ChannelRecord& r) {
              return stored.channel_record(r.channel.id) != nullptr;
            });
        if (nothing_new) return {};
      }
    }
  }

  PublicKey expected_owner;
  if (known != servers_.end()) {
    expected_owner = known->second.owner();
  } else if (const std::optional<PublicKey> joining = membership_.expected_owner(server)) {
    expected_owner = *joining;
  } else {
    return fail("Unexpected server");
  }
  QV_CHECK(received.verify(expected_owner, server, device_public_key()));

  SignedPolicy policy = received;
  if (known != servers_.end() &&
      policy.policy.revision == known->second.policy.policy.revision) {
    const SignedPolicy& stored = known->second.policy;
    if (policy.policy != stored.policy || policy.signature != stored.signature) {
      return fail("Conflicting server revision");
    }
    // The same revision with channels we were not shown yet: the owner's copy for us came
    // in parts, or another member passed on what it may see.
    std::erase_if(policy.channels, [&](const ChannelRecord& record) {
      return stored.channel_record(record.channel.id) != nullptr;
    });
    if (policy.channels.empty()) return {};
    // The stored records join the new ones, so a partial copy adds channels without taking away
    // those we hold.
    policy.channels.insert(policy.channels.end(), stored.channels.begin(), stored.channels.end());
    std::sort(policy.channels.begin(), policy.channels.end(),
              [](const ChannelRecord& a, const ChannelRecord& b) {
                return std::pair(a.channel.position, a.channel.id) <
                       std::pair(b.channel.position, b.channel.id);
              });
    // The merged list was put together here, so it is verified again as a whole before it can
    // replace the stored one.
    QV_CHECK(policy.verify(expected_owner, server, device_public_key()));
  }

  const bool listed = policy.policy.members.count(device_public_key()) != 0;
  if (known == servers_.end()) {
    if (!constant_time_equal(sender.bytes, expected_owner.bytes) || !listed) {
      return fail("Invite was not accepted");
    }
  } else if (!listed) {
    // A verified policy that leaves us out ends our membership; it counts as handled, hence the
    // success below.
    QV_CHECK(forget_server(server));
    notices_.push("You are no longer a member of that server");
    return {};
  }
  if (!policy.policy.mailbox_url || *policy.policy.mailbox_url != mailbox_base_url_) {
    return fail("This server needs an updated owner using the same Quorveline service");
  }
  return apply_owner_policy(policy);
}

}  // namespace qv
