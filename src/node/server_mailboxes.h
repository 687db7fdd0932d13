// ServerMailboxes: what the node keeps of each server's mailbox between exchanges with it, and
// the owner's private mailbox key.
//
// Owns: the status of every server whose policy names this device's configured mailbox
// (mailbox_status.h), made fresh on each policy change of that server, and the servers whose
// copy of the policy is the one the owner meant for us and so await their channel keys; the
// posts and queued copies out with the mailbox, the servers whose owner we must ask for a
// fresher policy, and the outcomes of mailbox posts the composer has yet to hear of. The
// mailbox step (mailbox_step.h) drives all of it; posting adds the posts it hands over. The
// owner's private mailbox key is kept in the store, sealed under the device key; this part
// makes, stores, loads and forgets it.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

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

  // --- What the views and the route rule ask. ---

  bool tracks(std::uint64_t server) const { return statuses_.count(server) != 0; }
  std::optional<std::string> last_error(std::uint64_t server) const;
  // Whether last_error would give one, without copying it (the channel view asks per frame).
  bool has_error(std::uint64_t server) const;
  bool channel_full(std::uint64_t server, std::uint64_t channel) const;
  bool channel_refused(std::uint64_t server, std::uint64_t channel) const;
  std::size_t full_channel_count(std::uint64_t server) const;
  std::size_t refused_channel_count(std::uint64_t server) const;
  bool send_pending(const Id16& entry) const { return pending_sends_.count(entry) != 0; }
  // The mailbox takes posts of the channel now: registered, answered within kMailboxFreshFor
  // without an error since, the channel neither refused nor full, and the channel has keys.
  bool ready(std::uint64_t server, std::uint64_t channel) const;
  // "Retry now": forgets the back-off and full boxes, asks the owner for a fresh policy, and
  // starts over unless an exchange is still out.
  void retry_now(std::uint64_t server);

  // --- What the mailbox step and posting keep here. ---

  MailboxStatus* status(std::uint64_t server);
  std::set<std::uint64_t>& awaiting_servers() { return awaiting_; }
  std::map<Id16, PendingMailSend>& pending_sends() { return pending_sends_; }
  std::set<Id16>& pending_copies() { return pending_copies_; }
  // Servers whose owner should send us its current policy, since when.
  std::map<std::uint64_t, std::chrono::steady_clock::time_point>& owner_refresh_due() {
    return owner_refresh_due_;
  }
  void note_owner_refresh(std::uint64_t server);
  // The rotation of the servers' order in the next pass over `count` servers; advances it.
  std::size_t next_rotation(std::size_t count);

  void push_activity(const ChannelActivity& activity) { activity_.push_back(activity); }
  // The oldest outcome the composer has not taken yet.
  std::optional<ChannelActivity> take_activity();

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
  std::map<Id16, PendingMailSend> pending_sends_;
  std::set<Id16> pending_copies_;
  std::map<std::uint64_t, std::chrono::steady_clock::time_point> owner_refresh_due_;
  std::size_t rotation_ = 0;
  std::deque<ChannelActivity> activity_;
};

}  // namespace qv
