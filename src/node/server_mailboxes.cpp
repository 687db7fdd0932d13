/*
 * Answers whether a server's mailbox can be used, resets that state when a policy changes or the
 * user retries, and looks after the owner's private key. The queries read the status map and treat
 * a server without a status as having no error, no full or refused channels, and as not ready.
 * track builds a status from the node's current policy, so the new policy has to be in the server
 * map before it is called.
 */
#include "node/server_mailboxes.h"

#include <utility>

#include "mail/store_owner_keys.h"
#include "store/mail_copies.h"
#include "store/settings.h"

namespace qv {

void ServerMailboxes::forget(std::uint64_t server) {
  statuses_.erase(server);
  awaiting_.erase(server);
  owner_refresh_due_.erase(server);
}

std::optional<std::string> ServerMailboxes::last_error(std::uint64_t server) const {
  const auto found = statuses_.find(server);
  if (found == statuses_.end()) return std::nullopt;
  return found->second.last_error;
}

bool ServerMailboxes::has_error(std::uint64_t server) const {
  const auto found = statuses_.find(server);
  return found != statuses_.end() && found->second.last_error.has_value();
}

bool ServerMailboxes::channel_full(std::uint64_t server, std::uint64_t channel) const {
  const auto found = statuses_.find(server);
  return found != statuses_.end() && found->second.full_channels.count(channel) != 0;
}

bool ServerMailboxes::channel_refused(std::uint64_t server, std::uint64_t channel) const {
  const auto found = statuses_.find(server);
  return found != statuses_.end() && found->second.refused_channels.count(channel) != 0;
}

std::size_t ServerMailboxes::full_channel_count(std::uint64_t server) const {
  const auto found = statuses_.find(server);
  return found == statuses_.end() ? 0 : found->second.full_channels.size();
}

std::size_t ServerMailboxes::refused_channel_count(std::uint64_t server) const {
  const auto found = statuses_.find(server);
  return found == statuses_.end() ? 0 : found->second.refused_channels.size();
}

// Any doubt gives false: a registration still pending, a standing error, no success so far, or a
// server or channel we hold no record of.
bool ServerMailboxes::ready(std::uint64_t server, std::uint64_t channel) const {
  const auto found = statuses_.find(server);
  if (found == statuses_.end()) return false;
  const MailboxStatus& status = found->second;
  if (status.registration_pending || status.last_error || !status.last_success) return false;
  // Counted in whole seconds; a success the clock puts in the future is recent.
  const auto now = context_.clock.now();
  // The comparison comes first because the subtraction would turn negative if the clock was set
  // back. The limit itself is already stale: an age equal to kMailboxFreshFor fails.
  if (now > *status.last_success &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *status.last_success) >=
          kMailboxFreshFor) {
    return false;
  }
  if (status.refused_channels.count(channel) != 0 || status.full_channels.count(channel) != 0) {
    return false;
  }
  const auto state = context_.servers.find(server);
  if (state == context_.servers.end()) return false;
  const ChannelRecord* record = state->second.policy.channel_record(channel);
  return record && record->credential;
}

// Refused channels stay refused here, unlike full ones. A server without a status is left alone,
// so no owner refresh is noted for it either.
void ServerMailboxes::retry_now(std::uint64_t server) {
  MailboxStatus* found = status(server);
  if (!found) return;
  note_owner_refresh(server);
  found->next_attempt.reset();
  found->failures = 0;
  found->full_channels.clear();
  found->copies_dirty = true;
  // An exchange still out will report; clearing its error now would only hide what it says.
  if (!found->request_in_flight) {
    found->last_error.reset();
    const auto state = context_.servers.find(server);
    if (state != context_.servers.end() && context_.is_owner(state->second)) {
      found->registration_pending = true;
    }
  }
  context_.note_change();
}

MailboxStatus* ServerMailboxes::status(std::uint64_t server) {
  const auto found = statuses_.find(server);
  return found == statuses_.end() ? nullptr : &found->second;
}

void ServerMailboxes::note_owner_refresh(std::uint64_t server) {
  owner_refresh_due_[server] = context_.clock.now();
}

// Successive passes over 3 servers get 0, 1, 2, 0. The modulo on reading covers a count that
// shrank: with 4 kept from a longer list and 3 servers now, it returns 1 and keeps 2. Fewer than
// two servers leave the kept value untouched.
std::size_t ServerMailboxes::next_rotation(std::size_t count) {
  if (count < 2) return 0;
  const std::size_t rotation = rotation_ % count;
  rotation_ = (rotation_ + 1) % count;
  return rotation;
}

std::optional<ChannelActivity> ServerMailboxes::take_activity() {
  if (activity_.empty()) return std::nullopt;
  ChannelActivity oldest = activity_.front();
  activity_.pop_front();
  return oldest;
}

void ServerMailboxes::track(std::uint64_t server) {
  // A request to the owner outlives the status: the new policy may not be the one asked for.
  statuses_.erase(server);
  awaiting_.erase(server);
  const auto found = context_.servers.find(server);
  if (found == context_.servers.end()) return;
  const ServerState& state = found->second;
  // This comes before the mailbox address check, so a server can await its channel keys without
  // having a status.
  if (grant_inventory_digest(state.policy, context_.device_public_key())) awaiting_.insert(server);
  const auto& url = state.policy.policy.mailbox_url;
  if (!url || *url != context_.mailbox_base_url) return;

  MailboxStatus status;
  status.generation = random_id(context_.random);
  const auto copies = count_mail_copies(context_.store, server);
  // A failed count is treated as no copies; it does not stop the tracking.
  status.copies_dirty = copies && *copies != 0;
  status.registration_pending = context_.is_owner(state);
  statuses_.emplace(server, std::move(status));
}

// Fails for a server we do not own and when loading fails, so a new key is made only after a load
// that succeeded and found none.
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
  // Stored before it is handed out: if storing fails the caller gets the error, and no key is in
  // use that a restart would lose.
  QV_CHECK(keep_owner_key(server, key));
  return key;
}

Status ServerMailboxes::keep_owner_key(std::uint64_t server, const OwnerKey& key) {
  StoreOwnerKeys keys(context_.store);
  return store_owner_key(keys, context_.device_key, server, key, context_.random);
}

// The result is dropped on purpose, so a caller does not learn of a failed deletion.
void ServerMailboxes::forget_owner_key(std::uint64_t server) {
  (void)context_.store.delete_setting(setting_key::mail_owner(server));
}

}  // namespace qv
