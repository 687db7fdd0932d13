// The history exchange and live delivery between member devices: the node's answers to the
// packets that compare, page and fetch channel logs, and to a live channel entry.
//
// A device catches up with a peer one channel at a time, the front of the link's sync queue.
// The link walk (node_step.cpp) sends a HistoryRequest with the log summary; the peer answers
// with the identifiers it holds (HaveIds, at most kHistoryPageSize), we ask for the ones we
// lack (EntryRequest) and the entries come back as a HistoryPage. A full page of identifiers
// means there may be more: the link keeps the last one as its page cursor, and the next request
// pages on from it. Only one history request is out per link at a time.
//
// Each handler is called by the packet dispatch once the packet passed the checks every packet
// passes (flood meter, a confirmed link of a member of a known server). A refusal is returned
// as a sentence for the peer; it never carries a database or system text, since those say
// things about this device that a peer has no business reading.
//
// Thread-safety: as the Node, called with the client's lock held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "model/control_packet.h"
#include "model/entry.h"
#include "platform/result.h"

namespace qv {

class Node;

// Identifiers per HaveIds and entries per HistoryPage or EntryRequest.
inline constexpr std::size_t kHistoryPageSize = 32;
// Channels per ChannelList.
inline constexpr std::size_t kMaxChannelList = 128;
// The pause between two pages of one channel.
inline constexpr std::chrono::milliseconds kNextPageDelay{40};

inline constexpr std::string_view kNoAccess = "No access";
inline constexpr std::string_view kInvalidHistoryPage = "Invalid history page";
inline constexpr std::string_view kUnexpectedHistory = "Unexpected history";
inline constexpr std::string_view kInvalidChannelList = "Invalid channel list";
// What a peer hears when our store fails while answering it.
inline constexpr std::string_view kHistoryUnavailable = "History is unavailable right now";

// Kind 9: answers with the identifiers the peer may lack, or none when the summaries agree.
Status handle_history_request(Node& node, std::uint64_t link_id,
                              const ControlPacket::HistoryRequest& request);
// Kind 10: asks for the identifiers missing here and moves the page cursor on.
Status handle_have_ids(Node& node, std::uint64_t link_id, const ControlPacket::HaveIds& have);
// Kind 11: stores the requested entries in one transaction.
Status handle_history_page(Node& node, std::uint64_t link_id,
                           const ControlPacket::HistoryPage& page);
// Kind 12: queues the offered channels for comparison with this peer.
Status handle_channel_list(Node& node, std::uint64_t link_id,
                           const ControlPacket::SyncChannels& list);
// Kind 13: answers with the requested entries that this device holds.
Status handle_entry_request(Node& node, std::uint64_t link_id,
                            const ControlPacket::EntryRequest& request);
// Kind 14: a live entry, stored and relayed by Node::send_to_channel_members.
Status handle_channel_packet(Node& node, std::uint64_t link_id,
                             const ControlPacket::ChannelPacket& packet);

// Whether each entry is of `server_id` and `channel_id`, was among the `requested`
// identifiers, and comes once. Unlike entries_in_channel_unique, whose set is what was already
// seen, this set is what was asked for.
bool entries_were_requested(std::span<const Entry> entries, std::uint64_t server_id,
                            std::uint64_t channel_id, const std::set<Id16>& requested);

}  // namespace qv
