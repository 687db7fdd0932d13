// The per-server mailbox status: made fresh on every policy change of a server whose policy
// names our configured mailbox.
#include "crypto/constant_time.h"
#include "node/node.h"
#include "store/mail_copies.h"

namespace qv {

void Node::erase_server_mailbox(std::uint64_t server) {
  mailbox_status_.erase(server);
  awaiting_servers_.erase(server);
}

void Node::track_server_mailbox(std::uint64_t server) {
  erase_server_mailbox(server);
  const auto found = servers_.find(server);
  if (found == servers_.end()) return;
  const ServerState& state = found->second;
  if (grant_inventory_digest(state.policy, device_public_key())) awaiting_servers_.insert(server);
  const auto& url = state.policy.policy.mailbox_url;
  if (!url || *url != mailbox_base_url_) return;

  MailboxStatus status;
  status.generation = random_id(random_);
  const auto copies = count_mail_copies(store_, server);
  status.copies_dirty = copies && *copies != 0;
  status.registration_pending = is_owner(state);
  mailbox_status_.emplace(server, std::move(status));
}

}  // namespace qv
