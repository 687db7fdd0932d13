// The history exchange: comparing, paging and fetching channel logs with one peer, and taking a
// live entry.
#include "node/history.h"

#include <algorithm>
#include <utility>

#include "model/entry_authorization.h"
#include "node/node.h"
#include "store/channel_log.h"

namespace qv {
namespace {

// Our store's own failure stays with us: the user hears it as a notice, the peer hears only
// that the history could not be served.
Error for_peer(Node& node, Error local) {
  node.notices().push_owned(std::move(local.message));
  return Error{std::string(kHistoryUnavailable)};
}

// The state of the server the link is tied to; null when the node no longer holds it.
const ServerState* server_of(Node& node, const LinkState& link) {
  const auto found = node.servers().find(link.server_id);
  return found == node.servers().end() ? nullptr : &found->second;
}

// The record is looked up first, so a channel the policy does not list is refused before either
// device's rights are asked about. Both sides count: a channel that only one of them may view is
// not exchanged.
bool both_may_view(Node& node, const ServerState& server, const PublicKey& peer,
                   std::uint64_t channel) {
  const SignedPolicy& policy = server.policy;
  return policy.channel_record(channel) &&
         policy.can_in_channel(peer, channel, VIEW_CHANNELS, node.clock()) &&
         policy.can_in_channel(node.device_public_key(), channel, VIEW_CHANNELS, node.clock());
}

}  // namespace

// Checks that the entries are a subset of what was asked for, not that they are complete: with 1,
// 2 and 3 requested, a page of 1 and 3 passes, while 1, 1 or 1, 4 fails. An empty page passes.
bool entries_were_requested(std::span<const Entry> entries, std::uint64_t server_id,
                            std::uint64_t channel_id, const std::set<Id16>& requested) {
  std::set<Id16> taken;
  for (const Entry& entry : entries) {
    if (entry.server_id != server_id || entry.channel_id != channel_id) return false;
    const Id16 id = Entry::id(entry);
    if (requested.count(id) == 0 || !taken.insert(id).second) return false;
  }
  return true;
}

Status handle_history_request(Node& node, std::uint64_t link_id,
                              const ControlPacket::HistoryRequest& request) {
  LinkState* link = node.find_link(link_id);
  if (!link) return {};
  const ServerState* server = server_of(node, *link);
  if (!server || !both_may_view(node, *server, link->peer, request.channel)) {
    return fail(std::string(kNoAccess));
  }
  ControlPacket::HaveIds answer;
  answer.channel = request.channel;
  // The record names the paging identifier `before`; it is the identifier the answer follows.
  answer.cursor = request.before;
  // Summaries are compared only at the start of a log. A request with `before` set is already
  // paging, so it goes straight to the next identifiers.
  if (!request.before) {
    auto summary = log_summary(node.store(), link->server_id, request.channel);
    if (!summary) return tl::unexpected(for_peer(node, std::move(summary.error())));
    // Equal summaries still need an answer, since the asker waits for one. The empty list counts
    // there as a short page, which ends the channel.
    if (request.summary == *summary) {
      link->link->send_control(std::move(answer));
      return {};
    }
  }
  auto ids = log_ids_after(node.store(), link->server_id, request.channel, request.before,
                           kHistoryPageSize);
  if (!ids) return tl::unexpected(for_peer(node, std::move(ids.error())));
  answer.ids = std::move(*ids);
  link->link->send_control(std::move(answer));
  return {};
}

Status handle_have_ids(Node& node, std::uint64_t link_id, const ControlPacket::HaveIds& have) {
  LinkState* link = node.find_link(link_id);
  if (!link) return {};
  // Only the answer to the request that is out counts; anything else is stale or repeated.
  if (link->sync_queue.empty() || link->sync_queue.front() != have.channel ||
      have.cursor != link->page_cursor || !link->awaiting_ids) {
    return {};
  }
  // Cleared before the checks, so the answer uses up the request even when it is refused, and a
  // second copy of it is dropped above.
  link->awaiting_ids.reset();

  const ServerState* server = server_of(node, *link);
  // Each identifier must lie beyond the cursor and beyond the one before it, so a full page moves
  // the cursor forward and paging cannot circle. After cursor 40, a page of 41, 45 passes and 40,
  // 45 does not.
  const bool in_order = ids_strictly_ascending(have.ids) &&
                        (!have.cursor || have.ids.empty() || *have.cursor < have.ids.front());
  if (have.ids.size() > kHistoryPageSize || !in_order || !server ||
      !server->policy.channel_record(have.channel) ||
      !server->policy.can_in_channel(link->peer, have.channel, VIEW_CHANNELS, node.clock())) {
    return fail(std::string(kInvalidHistoryPage));
  }

  std::vector<Id16> missing;
  for (const Id16& id : have.ids) {
    auto known = has_log_entry(node.store(), id);
    if (!known) return tl::unexpected(for_peer(node, std::move(known.error())));
    if (!*known) missing.push_back(id);
  }
  if (!missing.empty()) {
    // `missing` is copied here and moved on the next line. In the other order the recorded list
    // would be empty, and handle_history_page would refuse the entries that came back.
    link->entry_request = OutstandingEntryRequest{have.channel, missing, node.clock().now()};
    link->link->send_control(ControlPacket::EntryRequest{have.channel, std::move(missing)});
  }

  // A log of 70 entries comes as 32, 32 and 6, and the short page ends it. With 64 the second page
  // is full too, so a third request goes out and its empty answer ends the channel.
  if (have.ids.size() == kHistoryPageSize) {
    // There may be more: the walk asks for the page after this one.
    link->page_cursor = have.ids.back();
    link->next_page_at = node.clock().now() + kNextPageDelay;
  } else {
    // The summary and cursor belong to the front channel, so they go with it; the next channel has
    // to start from its own summary and its first page.
    link->sync_queue.pop_front();
    link->cached_summary.reset();
    link->page_cursor.reset();
    link->next_page_at.reset();
  }
  return {};
}

Status handle_entry_request(Node& node, std::uint64_t link_id,
                            const ControlPacket::EntryRequest& request) {
  LinkState* link = node.find_link(link_id);
  if (!link) return {};
  const ServerState* server = server_of(node, *link);
  if (request.ids.size() > kHistoryPageSize || !server ||
      !server->policy.channel_record(request.channel) ||
      !server->policy.can_in_channel(link->peer, request.channel, VIEW_CHANNELS, node.clock())) {
    return fail(std::string(kNoAccess));
  }
  ControlPacket::HistoryPage page;
  page.channel = request.channel;
  for (const Id16& id : request.ids) {
    auto entry = log_entry(node.store(), link->server_id, id);
    if (!entry) return tl::unexpected(for_peer(node, std::move(entry.error())));
    // Only the right to view request.channel was checked, so an entry of another channel must not
    // go out under it. Such entries, and ones not held here, are left out without an error, and
    // the page is sent even if it ends up empty.
    if (*entry && (*entry)->channel_id == request.channel) page.entries.push_back(**entry);
  }
  link->link->send_control(std::move(page));
  return {};
}

Status handle_history_page(Node& node, std::uint64_t link_id,
                           const ControlPacket::HistoryPage& page) {
  LinkState* link = node.find_link(link_id);
  if (!link) return {};
  if (!link->entry_request || link->entry_request->channel != page.channel) {
    return fail(std::string(kUnexpectedHistory));
  }
  const std::set<Id16> requested(link->entry_request->ids.begin(), link->entry_request->ids.end());
  // One page settles a request: a second page finds none open and is refused. The identifiers were
  // copied into `requested` first, because this reset destroys the list.
  link->entry_request.reset();

  const ServerState* server = server_of(node, *link);
  if (page.entries.size() > kHistoryPageSize || !server ||
      !both_may_view(node, *server, link->peer, page.channel) ||
      !entries_were_requested(page.entries, link->server_id, page.channel, requested)) {
    return fail(std::string(kUnexpectedHistory));
  }
  auto stored = apply_entries(node.store(), page.entries, server->policy, node.clock());
  if (!stored) return tl::unexpected(for_peer(node, std::move(stored.error())));
  if (*stored) node.note_change();
  return {};
}

Status handle_channel_list(Node& node, std::uint64_t link_id,
                           const ControlPacket::SyncChannels& list) {
  LinkState* link = node.find_link(link_id);
  if (!link) return {};
  if (list.channels.size() > kMaxChannelList) return fail(std::string(kInvalidChannelList));
  const ServerState* server = server_of(node, *link);
  if (!server) return {};
  for (const std::uint64_t channel : list.channels) {
    if (!both_may_view(node, *server, link->peer, channel)) continue;
    // Each added channel is seen by the next search, so repeats within the list are dropped too: a
    // queue of 7 offered 7, 9, 9 becomes 7, 9.
    if (std::find(link->sync_queue.begin(), link->sync_queue.end(), channel) !=
        link->sync_queue.end()) {
      continue;
    }
    link->sync_queue.push_back(channel);
  }
  return {};
}

Status handle_channel_packet(Node& node, std::uint64_t link_id,
                             const ControlPacket::ChannelPacket& packet) {
  LinkState* link = node.find_link(link_id);
  if (!link) return {};
  const ServerState* server = server_of(node, *link);
  if (!server) return {};
  const Entry& entry = packet.entry;
  const ChannelRecord* record = server->policy.channel_record(entry.channel_id);
  if (!record ||
      !server->policy.can_in_channel(link->peer, entry.channel_id, VIEW_CHANNELS, node.clock())) {
    return {};
  }
  // The refusals a peer may hear are the entry's own; what is left to fail is our store.
  QV_CHECK(authorize_entry(entry, server->policy.policy, &record->channel, node.clock()));
  if (!server->policy.can_in_channel(node.device_public_key(), entry.channel_id, VIEW_CHANNELS,
                                     node.clock())) {
    return fail("Unexpected channel");
  }
  Status relayed =
      node.send_to_channel_members(link->server_id, entry, link_id, packet.reached);
  // NotPermitted goes back unchanged, so the peer hears that refusal; another failure is replaced
  // by the general sentence through for_peer.
  if (!relayed && relayed.error().code != ErrorCode::NotPermitted) {
    return tl::unexpected(for_peer(node, std::move(relayed.error())));
  }
  return relayed;
}

}  // namespace qv
