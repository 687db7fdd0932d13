// ServerMailboxes: what the node keeps of each server's mailbox between exchanges with it, and
// the owner's private mailbox key.
//
// Owns: the status of every server whose policy names this device's configured mailbox
// (mailbox_status.h), made fresh on each policy change of that server, and the servers whose
// copy of the policy is the one the owner meant for us and so await their channel keys. The
// owner's private mailbox key is kept in the store, sealed under the device key; this part
// makes, stores, loads and forgets it.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "mail/owner_key.h"
#include "node/mailbox_status.h"
#include "node/node_context.h"
#include "platform/result.h"

namespace qv {

class ServerMailboxes {
 public:
  explicit ServerMailboxes(NodeContext& context) : context_(context) {}
  ServerMailboxes(const ServerMailboxes&) = delete;
  ServerMailboxes& operator=(const ServerMailboxes&) = delete;

  // Starts `server` afresh after a change of its policy: awaiting its channel keys when the
  // policy is the owner's copy for us, with a new status when it names our mailbox.
  void track(std::uint64_t server);
  // Forgets everything of `server`, key aside.
  void forget(std::uint64_t server);

  const std::map<std::uint64_t, MailboxStatus>& statuses() const { return statuses_; }
  const std::set<std::uint64_t>& awaiting_servers() const { return awaiting_; }

  // The private mailbox key of a server this device owns. A server without a mailbox yet gets
  // a new random key, stored before it is returned.
  Result<OwnerKey> owner_key(std::uint64_t server);
  // Stores `key` as the private mailbox key of `server`, and deletes it again.
  Status keep_owner_key(std::uint64_t server, const OwnerKey& key);
  void forget_owner_key(std::uint64_t server);

 private:
  NodeContext& context_;
  std::map<std::uint64_t, MailboxStatus> statuses_;
  std::set<std::uint64_t> awaiting_;
};

}  // namespace qv
