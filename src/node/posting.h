// Posting: what the user writes becomes a signed entry, goes into the log and out to the
// members who may read it; a live entry a peer passed on takes the same path.
//
// Owns nothing: the log is the store's, the drafts too, and the links are the node's. A post
// that finds no member to take it now stays the channel's draft; once the mailbox work exists
// it may go there instead.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "encoding/u128.h"
#include "model/entry.h"
#include "model/post.h"
#include "node/node_context.h"
#include "node/presence.h"
#include "platform/result.h"

namespace qv {

// The sentences of posting that the views and tests compare against.
inline constexpr std::string_view kWaitForMailboxOrMember =
    "Wait for the mailbox or another channel member to connect";
inline constexpr std::string_view kFileSharingNeedsMember =
    "File sharing needs another channel member online";

enum class DeliveryRoute { Direct, MailboxOnly, None };

class Posting {
 public:
  Posting(NodeContext& context, Presences& presences)
      : context_(context), presences_(presences) {}
  Posting(const Posting&) = delete;
  Posting& operator=(const Posting&) = delete;

  // Signs `body` as a new entry of `channel`, checks it against this device's permissions and
  // delivers it; a message or an edit that finds no route stays the channel's draft.
  Status submit_post(std::uint64_t server, std::uint64_t channel, EntryBody body);
  // Direct when a member who may view the channel is on a confirmed link that is recently
  // active; mailbox only when just the mailbox can take it.
  DeliveryRoute channel_delivery_route(std::uint64_t server, std::uint64_t channel);
  // Appends the entry and queues it on the links of the members who may view its channel, are
  // active and are not in `reached` (the members it has been delivered to), skipping
  // `arriving_link`; what it sends on names those members too. An entry already stored is done.
  Status send_to_channel_members(std::uint64_t server, const Entry& entry,
                                 std::optional<std::uint64_t> arriving_link, U128 reached);
  // The post when it is stored and `viewer` may view its channel; none otherwise.
  Result<std::optional<Post>> load_post(std::uint64_t server, const Id16& post,
                                        const PublicKey& viewer);

 private:
  NodeContext& context_;
  Presences& presences_;
};

}  // namespace qv
