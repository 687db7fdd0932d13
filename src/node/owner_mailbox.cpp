// The owner's private mailbox key and the changes signed with it.
#include <utility>

#include "node/node.h"
#include "mail/store_owner_keys.h"

namespace qv {

Result<OwnerKey> Node::owner_mailbox_key(std::uint64_t server) {
  QV_TRY(const ServerState* state, server_state(server));
  if (!is_owner(*state)) return fail("Only the owner has the private mailbox key");
  StoreOwnerKeys keys(store_);
  QV_TRY(std::optional<OwnerKey> stored, load_owner_key(keys, device_key_, server));
  if (stored) return std::move(*stored);
  // A server that already names a mailbox had a key once; making a new one now would cut the
  // members off from every channel key made with the old one.
  if (state->policy.policy.mailbox_url) {
    return fail("The private mailbox key is missing. Restore the owner profile from backup");
  }
  OwnerKey key = new_random_owner_key(random_);
  QV_CHECK(store_owner_key(keys, device_key_, server, key, random_));
  return key;
}

Status Node::adopt_configured_mailbox(std::uint64_t server) {
  QV_TRY(const ServerState* state, server_state(server));
  QV_TRY(const OwnerKey key, owner_mailbox_key(server));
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
    QV_TRY(OwnerKey loaded, owner_mailbox_key(server));
    key = std::move(loaded);
  }
  OwnerMailboxKey borrowed;
  if (key) borrowed = OwnerMailboxKey(key->key.span());
  QV_TRY(SignedPolicy next, apply_action(state->policy, device_key_, signer, std::move(action),
                                         borrowed, clock_, random_));
  return apply_owner_policy(next);
}

}  // namespace qv
