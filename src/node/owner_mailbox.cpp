// The changes the owner signs with its private mailbox key: moving a server to the configured
// mailbox, and any policy action.
#include <utility>

#include "node/node.h"

namespace qv {

Status Node::adopt_configured_mailbox(std::uint64_t server) {
  QV_TRY(const ServerState* state, server_state(server));
  QV_TRY(const OwnerKey key, mailboxes_.owner_key(server));
  QV_TRY(SignedPolicy next, apply_action(state->policy, device_key_, device_public_key(),
                                         PolicyAction{PolicyAction::SetMailbox{mailbox_base_url_}},
                                         OwnerMailboxKey(key.key.span()), clock_, random_));
  return apply_owner_policy(next);
}

Status Node::apply_owner_action(std::uint64_t server, const PublicKey& signer,
                                PolicyAction action) {
  if (const auto* set = std::get_if<PolicyAction::SetMailbox>(&action.value);
      set && !set->mailbox_url) {
    return fail("All servers use the Quorveline mailbox");
  }
  QV_TRY(const ServerState* state, server_state(server));
  // Only the owner's key makes a policy that members accept; anything else signed here would
  // be refused by every member anyway.
  if (!is_owner(*state)) return fail("Not the owner");
  std::optional<OwnerKey> key;
  if (state->policy.policy.mailbox_url) {
    QV_TRY(OwnerKey loaded, mailboxes_.owner_key(server));
    key = std::move(loaded);
  }
  OwnerMailboxKey borrowed;
  if (key) borrowed = OwnerMailboxKey(key->key.span());
  QV_TRY(SignedPolicy next, apply_action(state->policy, device_key_, signer, std::move(action),
                                         borrowed, clock_, random_));
  return apply_owner_policy(next);
}

}  // namespace qv
