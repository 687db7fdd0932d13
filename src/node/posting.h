// Posting: what the user writes becomes a signed entry, goes into the log and out to the
// members who may read it; a live entry a peer passed on takes the same path.
//
// Owns nothing: the log is the store's, the drafts too, the links are the node's, and what is
// out with the mailbox is the server mailboxes'. A post goes directly when a member who may
// read it is online (leaving a sealed copy for the mailbox when the mailbox is ready), through
// the mailbox when only the mailbox can take it, and otherwise stays the channel's draft.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "encoding/u128.h"
#include "model/entry.h"
#include "model/post.h"
#include "node/mailbox_interface.h"
#include "node/node_context.h"
#include "node/presence.h"
#include "node/server_mailboxes.h"
#include "platform/result.h"
#include "store/mail_copies.h"

namespace qv {

// The sentences of posting that the views and tests compare against.
inline constexpr std::string_view kWaitForMailboxOrMember =
    "Wait for the mailbox or another channel member to connect";
inline constexpr std::string_view kFileSharingNeedsMember =
    "File sharing needs another channel member online";
inline constexpr std::string_view kWaitForMember = "Wait for another member to connect";
inline constexpr std::string_view kNoMailboxAccess = "Reconnect to the owner for mailbox access";

enum class DeliveryRoute { Direct, MailboxOnly, None };

class Posting {
 public:
  Posting(NodeContext& context, Presences& presences, ServerMailboxes& mailboxes,
          MailLanes& lanes)
      : context_(context), presences_(presences), mailboxes_(mailboxes), lanes_(lanes) {}
  Posting(const Posting&) = delete;
  Posting& operator=(const Posting&) = delete;

  // Signs `body` as a new entry of `channel`, checks it against this device's permissions and
  // delivers it; returns the entry's identifier. A message or an edit that finds no route
  // stays the channel's draft; one handed to the mailbox stays it until the mailbox has it.
  Result<Id16> submit_post(std::uint64_t server, std::uint64_t channel, EntryBody body);
  // None for a server without a mailbox status. Otherwise Direct when a member who may view
  // the channel is on a confirmed link that is recently active; MailboxOnly when the mailbox is
  // ready for the channel; None when neither.
  DeliveryRoute channel_delivery_route(std::uint64_t server, std::uint64_t channel);
  // Appends the entry (with its mailbox copy, when given) and relays it. An entry already
  // stored is done.
  Status send_to_channel_members(std::uint64_t server, const Entry& entry,
                                 std::optional<std::uint64_t> arriving_link, U128 reached,
                                 const std::optional<MailCopy>& copy = std::nullopt);
  // Queues a stored entry on the links of the members who may view its channel, are active
  // and are not in `reached` (the members it has been delivered to), skipping `arriving_link`;
  // what it sends on names those members too.
  void relay(std::uint64_t server, const Entry& entry, std::optional<std::uint64_t> arriving_link,
             U128 reached);
  // Seals the entry for its channel's box and hands it to the send lane; the mailbox step
  // stores it once the mailbox has it. Errors: "Server not found", "No channel key", sealing's,
  // kNoMailboxAccess, the lane's.
  Status send_via_mailbox(std::uint64_t server, const Entry& entry);
  // The post when it is stored and `viewer` may view its channel; none otherwise.
  Result<std::optional<Post>> load_post(std::uint64_t server, const Id16& post,
                                        const PublicKey& viewer);

 private:
  NodeContext& context_;
  Presences& presences_;
  ServerMailboxes& mailboxes_;
  MailLanes& lanes_;
};

}  // namespace qv
