// HistorySync: catching up on channel logs with each peer, and taking a live entry.
//
// A device catches up with a peer one channel at a time, the front of the link's sync queue.
// On the link walk (walk) we send a HistoryRequest with our log summary; the peer answers with
// the identifiers it holds (HaveIds, at most kHistoryPageSize), we ask for the ones we lack
// (EntryRequest) and the entries come back as a HistoryPage. A full page of identifiers means
// there may be more: the link keeps the last one as its page cursor, and the next request
// pages on from it (the request carries the page cursor in its field `before`, the answer in
// its field `cursor`). Only one history request is out per link at a time.
//
// Owns: per link, the history exchange (LinkState::sync): the sync queue, the front channel's
// summary, the page cursor, when the next page may be asked for, the request out, the entry
// request out and the channels still to offer. A live entry goes on to the members through
// posting (posting.h).
//
// The packet handlers are called by the node's dispatch once the packet passed the checks
// every packet passes (flood meter, a confirmed link of a member of a known server). A refusal
// is returned as a sentence for the peer; it never carries a database or system text, since
// those say things about this device that a peer has no business reading.
//
// Thread-safety: none of its own; used behind the client's lock, as the node is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "model/control_packet.h"
#include "model/entry.h"
#include "node/link_state.h"
#include "node/node_context.h"
#include "node/posting.h"
#include "platform/result.h"

namespace qv {

// Identifiers per HaveIds and entries per HistoryPage or EntryRequest.
inline constexpr std::size_t kHistoryPageSize = 32;
// Channels per SyncChannels.
inline constexpr std::size_t kMaxChannelList = 128;
// The pause between two pages of one channel.
inline constexpr std::chrono::milliseconds kNextPageDelay{40};

inline constexpr std::string_view kNoAccess = "No access";
inline constexpr std::string_view kInvalidHistoryPage = "Invalid history page";
inline constexpr std::string_view kUnexpectedHistory = "Unexpected history";
inline constexpr std::string_view kInvalidChannelList = "Invalid channel list";
// What a peer hears when our store fails while answering it.
inline constexpr std::string_view kHistoryUnavailable = "History is unavailable right now";

class HistorySync {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Channels a link has to offer to the other members of its server, gathered by the walk.
  struct Offer {
    std::uint64_t source_link = 0;
    std::uint64_t server = 0;
    std::vector<std::uint64_t> channels;
  };

  HistorySync(NodeContext& context, Posting& posting) : context_(context), posting_(posting) {}
  HistorySync(const HistorySync&) = delete;
  HistorySync& operator=(const HistorySync&) = delete;

  // Since when the peer of `link` owes us the answer to a history request; none when no
  // request is out.
  std::optional<Instant> request_out_since(const LinkState& link) const;
  // The link walk's turn for a link with no request out: the next history request of the
  // front channel when its page is due, or the link's channel offer into `offers`. False when
  // our store failed, and the walk stops for this tick.
  bool walk(std::uint64_t link_id, LinkState& link, Instant now, std::vector<Offer>& offers);
  // Sends each offer to the other members' links of its server.
  void send_offers(std::vector<Offer> offers);
  // Starts the exchange with the peer of `link` over: every text channel the peer may view.
  void resync(LinkState& link);

  // Kind 9: answers with the identifiers the peer may lack, or none when the summaries agree.
  Status handle_history_request(std::uint64_t link_id,
                                const ControlPacket::HistoryRequest& request);
  // Kind 10: asks for the identifiers missing here and moves the page cursor on.
  Status handle_have_ids(std::uint64_t link_id, const ControlPacket::HaveIds& have);
  // Kind 11: stores the requested entries in one transaction.
  Status handle_history_page(std::uint64_t link_id, const ControlPacket::HistoryPage& page);
  // Kind 12: queues the offered channels for comparison with this peer.
  Status handle_sync_channels(std::uint64_t link_id, const ControlPacket::SyncChannels& list);
  // Kind 13: answers with the requested entries that this device holds.
  Status handle_entry_request(std::uint64_t link_id, const ControlPacket::EntryRequest& request);
  // Kind 14: a live entry, stored and passed on by Posting::send_to_channel_members.
  Status handle_channel_packet(std::uint64_t link_id, const ControlPacket::ChannelPacket& packet);

 private:
  // Our store's own failure, kept for our user; what the peer hears instead.
  Error for_peer(Error local);
  const ServerState* server_of(const LinkState& link) const;
  // Whether `device` may view `channel` of `server`: the channel exists and the policy lets it.
  bool may_view(const ServerState& server, const PublicKey& device, std::uint64_t channel) const;
  // Whether the peer and we both may.
  bool both_may_view(const ServerState& server, const PublicKey& peer,
                     std::uint64_t channel) const;

  NodeContext& context_;
  Posting& posting_;
};

// Whether each entry is of `server_id` and `channel_id`, was among the `requested`
// identifiers, and comes once. Unlike entries_in_channel_unique, whose set is what was already
// seen, this set is what was asked for.
bool entries_were_requested(std::span<const Entry> entries, std::uint64_t server_id,
                            std::uint64_t channel_id, const std::set<Id16>& requested);

}  // namespace qv
