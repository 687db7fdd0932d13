#include "node/server_mailboxes.h"

#include <utility>

#include "mail/store_owner_keys.h"
#include "store/mail_copies.h"
#include "store/settings.h"

namespace qv {

void ServerMailboxes::forget(std::uint64_t server) {
  statuses_.erase(server);
  awaiting_.erase(server);
}

void ServerMailboxes::track(std::uint64_t server) {
  forget(server);
  const auto found = context_.servers.find(server);
  if (found == context_.servers.end()) return;
  const ServerState& state = found->second;
  if (grant_inventory_digest(state.policy, context_.device_public_key())) awaiting_.insert(server);
  const auto& url = state.policy.policy.mailbox_url;
  if (!url || *url != context_.mailbox_base_url) return;

  MailboxStatus status;
  status.generation = random_id(context_.random);
  const auto copies = count_mail_copies(context_.store, server);
  status.copies_dirty = copies && *copies != 0;
  status.registration_pending = context_.is_owner(state);
  statuses_.emplace(server, std::move(status));
}

Result<OwnerKey> ServerMailboxes::owner_key(std::uint64_t server) {
  QV_TRY(const ServerState* state, context_.server_state(server));
  if (!context_.is_owner(*state)) return fail("Only the owner has the private mailbox key");
  StoreOwnerKeys keys(context_.store);
  QV_TRY(std::optional<OwnerKey> stored, load_owner_key(keys, context_.device_key, server));
  if (stored) return std::move(*stored);
  // A server that already names a mailbox had a key once; making a new one now would cut the
  // members off from every channel key made with the old one.
  if (state->policy.policy.mailbox_url) {
    return fail("The private mailbox key is missing. Restore the owner profile from backup");
  }
  OwnerKey key = new_random_owner_key(context_.random);
  QV_CHECK(keep_owner_key(server, key));
  return key;
}

Status ServerMailboxes::keep_owner_key(std::uint64_t server, const OwnerKey& key) {
  StoreOwnerKeys keys(context_.store);
  return store_owner_key(keys, context_.device_key, server, key, context_.random);
}

void ServerMailboxes::forget_owner_key(std::uint64_t server) {
  (void)context_.store.delete_setting(setting_key::mail_owner(server));
}

}  // namespace qv
