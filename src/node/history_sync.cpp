/*
 * Brings channel logs level with each linked peer and hands live entries on to posting. Progress
 * is kept in the link's `sync` state, through which the walk and the packet handlers work
 * together: walk sends a request and sets awaiting_ids, handle_have_ids clears it, records the
 * entries to fetch and sets up the next page or channel, and handle_history_page stores what
 * arrives. walk does not look at awaiting_ids itself, so its caller must ask request_out_since
 * first. The handlers for history and entry requests serve the peer's half of the exchange from
 * the store and leave `sync` untouched.
 */
#include "node/history_sync.h"

#include <algorithm>
#include <string>
#include <utility>

#include "model/entry_authorization.h"
#include "store/channel_log.h"

namespace qv {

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

// Our store's own failure stays with us: the user hears it as a notice, the peer hears only
// that the history could not be served.
Error HistorySync::for_peer(Error local) {
  context_.notices.push_owned(std::move(local.message));
  return Error{std::string(kHistoryUnavailable)};
}

// The state of the server the link is tied to; null when the node no longer holds it.
const ServerState* HistorySync::server_of(const LinkState& link) const {
  const auto found = context_.servers.find(link.server_id);
  return found == context_.servers.end() ? nullptr : &found->second;
}

// True also guarantees that the channel has a record; handle_channel_packet relies on this when it
// dereferences channel_record without a test of its own.
bool HistorySync::may_view(const ServerState& server, const PublicKey& device,
                           std::uint64_t channel) const {
  return server.policy.channel_record(channel) &&
         server.policy.can_in_channel(device, channel, VIEW_CHANNELS, context_.clock);
}

bool HistorySync::both_may_view(const ServerState& server, const PublicKey& peer,
                                std::uint64_t channel) const {
  return may_view(server, peer, channel) &&
         may_view(server, context_.device_public_key(), channel);
}

// The time is set by walk once a request is sent and cleared by handle_have_ids or resync, so a
// caller can tell how long the peer has kept us waiting.
std::optional<HistorySync::Instant> HistorySync::request_out_since(const LinkState& link) const {
  return link.sync.awaiting_ids;
}

// One call does at most one thing for the link: wait out the pause, deal with the front channel,
// or hand over the offer. The offer therefore waits until the queue is empty.
bool HistorySync::walk(std::uint64_t link_id, LinkState& link, Instant now,
                       std::vector<Offer>& offers) {
  LinkSync& sync = link.sync;
  // A page handled at 1000 ms makes the next one due at 1040: a turn at 1030 does nothing, one at
  // 1040 sends.
  if (sync.next_page_at && now < *sync.next_page_at) return true;
  if (!sync.queue.empty()) {
    const std::uint64_t channel = sync.queue.front();
    // Rights are tested again at each turn, because the policy may have changed since the channel
    // was queued.
    const ServerState* server = server_of(link);
    if (!server || !both_may_view(*server, link.peer, channel)) {
      sync.queue.pop_front();
      sync.summary.reset();
      return true;
    }
    ControlPacket::HistoryRequest request;
    request.channel = channel;
    if (sync.page_cursor) {
      request.before = sync.page_cursor;
    } else {
      // The summary is kept until the channel is done, so repeating an unsent first request does
      // not read the store again.
      if (!sync.summary) {
        auto summary = log_summary(context_.store, link.server_id, channel);
        if (!summary) {
          context_.notices.push_owned(std::move(summary.error().message));
          return false;
        }
        sync.summary = *summary;
      }
      request.summary = sync.summary;
    }
    // Only a request that went out counts as awaited. After a failed send the cursor and the due
    // time stay as they are, and the next turn tries the same page again.
    if (link.link->send_control(request)) {
      sync.awaiting_ids = now;
      sync.next_page_at.reset();
    }
    return true;
  }
  if (sync.pending_offer) {
    offers.push_back(Offer{link_id, link.server_id, std::move(*sync.pending_offer)});
    // Moving from an optional's value leaves the optional set, so without this reset the link
    // would offer again on a later turn.
    sync.pending_offer.reset();
  }
  return true;
}

void HistorySync::send_offers(std::vector<Offer> offers) {
  for (Offer& offer : offers) {
    const ControlPacket packet(ControlPacket::SyncChannels{std::move(offer.channels)});
    for (auto& [id, link] : context_.links) {
      // The link the offer came from is passed over, as are links to other servers and links not
      // marked as members.
      if (id != offer.source_link && link.server_id == offer.server && link.member) {
        link.link->send_control(packet);
      }
    }
  }
}

// Clearing comes first, so answers to the old exchange find nothing open: a late HaveIds is
// ignored, and a late HistoryPage is refused as unexpected. The pending offer is left in place.
void HistorySync::resync(LinkState& link) {
  LinkSync& sync = link.sync;
  sync.queue.clear();
  sync.summary.reset();
  sync.page_cursor.reset();
  sync.next_page_at.reset();
  sync.awaiting_ids.reset();
  sync.entry_request.reset();
  const ServerState* server = server_of(link);
  if (!server) return;
  const SignedPolicy& policy = server->policy;
  for (const ChannelRecord& record : policy.channels) {
    if (record.channel.kind != ChannelKind::Text) continue;
    // Only the peer's right is tested here; walk tests ours before it asks for the channel.
    if (policy.can_in_channel(link.peer, record.channel.id, VIEW_CHANNELS, context_.clock)) {
      sync.queue.push_back(record.channel.id);
    }
  }
}

Status HistorySync::handle_history_request(std::uint64_t link_id,
                                           const ControlPacket::HistoryRequest& request) {
  LinkState* link = context_.links.find(link_id);
  // A link that is gone counts as success, since there is no one left to answer.
  if (!link) return {};
  const ServerState* server = server_of(*link);
  if (!server || !both_may_view(*server, link->peer, request.channel)) {
    return fail(std::string(kNoAccess));
  }
  const std::optional<Id16>& page_cursor = request.before;
  ControlPacket::HaveIds answer;
  answer.channel = request.channel;
  answer.cursor = page_cursor;
  if (!page_cursor) {
    auto summary = log_summary(context_.store, link->server_id, request.channel);
    if (!summary) return tl::unexpected(for_peer(std::move(summary.error())));
    if (request.summary == *summary) {
      link->link->send_control(std::move(answer));
      return {};
    }
  }
  auto ids = log_ids_after(context_.store, link->server_id, request.channel, page_cursor,
                           kHistoryPageSize);
  if (!ids) return tl::unexpected(for_peer(std::move(ids.error())));
  answer.ids = std::move(*ids);
  link->link->send_control(std::move(answer));
  return {};
}

Status HistorySync::handle_have_ids(std::uint64_t link_id, const ControlPacket::HaveIds& have) {
  LinkState* link = context_.links.find(link_id);
  if (!link) return {};
  LinkSync& sync = link->sync;
  const std::optional<Id16>& page_cursor = have.cursor;
  // Only the answer to the request that is out counts; anything else is stale or repeated.
  if (sync.queue.empty() || sync.queue.front() != have.channel ||
      page_cursor != sync.page_cursor || !sync.awaiting_ids) {
    return {};
  }
  sync.awaiting_ids.reset();

  const ServerState* server = server_of(*link);
  const bool in_order = ids_strictly_ascending(have.ids) &&
                        (!page_cursor || have.ids.empty() || *page_cursor < have.ids.front());
  // Our own right to view is not tested until handle_history_page, just before anything is stored.
  if (have.ids.size() > kHistoryPageSize || !in_order || !server ||
      !may_view(*server, link->peer, have.channel)) {
    return fail(std::string(kInvalidHistoryPage));
  }

  std::vector<Id16> missing;
  for (const Id16& id : have.ids) {
    auto known = has_log_entry(context_.store, id);
    if (!known) return tl::unexpected(for_peer(std::move(known.error())));
    if (!*known) missing.push_back(id);
  }
  if (!missing.empty()) {
    // Recorded with its own copy of the identifiers, against which handle_history_page checks the
    // entries that come back.
    sync.entry_request = OutstandingEntryRequest{have.channel, missing, context_.clock.now()};
    link->link->send_control(ControlPacket::EntryRequest{have.channel, std::move(missing)});
  }

  if (have.ids.size() == kHistoryPageSize) {
    // There may be more: the walk asks for the page after this one.
    sync.page_cursor = have.ids.back();
    sync.next_page_at = context_.clock.now() + kNextPageDelay;
  } else {
    sync.queue.pop_front();
    sync.summary.reset();
    sync.page_cursor.reset();
    sync.next_page_at.reset();
  }
  return {};
}

Status HistorySync::handle_entry_request(std::uint64_t link_id,
                                         const ControlPacket::EntryRequest& request) {
  LinkState* link = context_.links.find(link_id);
  if (!link) return {};
  const ServerState* server = server_of(*link);
  // Only the peer's right matters here, since the entries come from our store and go to the peer.
  if (request.ids.size() > kHistoryPageSize || !server ||
      !may_view(*server, link->peer, request.channel)) {
    return fail(std::string(kNoAccess));
  }
  ControlPacket::HistoryPage page;
  page.channel = request.channel;
  for (const Id16& id : request.ids) {
    auto entry = log_entry(context_.store, link->server_id, id);
    if (!entry) return tl::unexpected(for_peer(std::move(entry.error())));
    if (*entry && (*entry)->channel_id == request.channel) page.entries.push_back(**entry);
  }
  link->link->send_control(std::move(page));
  return {};
}

Status HistorySync::handle_history_page(std::uint64_t link_id,
                                        const ControlPacket::HistoryPage& page) {
  LinkState* link = context_.links.find(link_id);
  if (!link) return {};
  LinkSync& sync = link->sync;
  if (!sync.entry_request || sync.entry_request->channel != page.channel) {
    return fail(std::string(kUnexpectedHistory));
  }
  const std::set<Id16> requested(sync.entry_request->ids.begin(), sync.entry_request->ids.end());
  sync.entry_request.reset();

  const ServerState* server = server_of(*link);
  // Rights are tested once more, since the policy may have changed while the request was out. One
  // entry that was not asked for refuses the whole page, and nothing of it is stored.
  if (page.entries.size() > kHistoryPageSize || !server ||
      !both_may_view(*server, link->peer, page.channel) ||
      !entries_were_requested(page.entries, link->server_id, page.channel, requested)) {
    return fail(std::string(kUnexpectedHistory));
  }
  auto stored = apply_entries(context_.store, page.entries, server->policy, context_.clock);
  if (!stored) return tl::unexpected(for_peer(std::move(stored.error())));
  if (*stored) context_.note_change();
  return {};
}

Status HistorySync::handle_sync_channels(std::uint64_t link_id,
                                         const ControlPacket::SyncChannels& list) {
  LinkState* link = context_.links.find(link_id);
  if (!link) return {};
  if (list.channels.size() > kMaxChannelList) return fail(std::string(kInvalidChannelList));
  const ServerState* server = server_of(*link);
  if (!server) return {};
  std::deque<std::uint64_t>& queue = link->sync.queue;
  for (const std::uint64_t channel : list.channels) {
    if (!both_may_view(*server, link->peer, channel)) continue;
    // Also keeps a channel that is being paged at the front from being queued a second time.
    if (std::find(queue.begin(), queue.end(), channel) != queue.end()) continue;
    queue.push_back(channel);
  }
  return {};
}

Status HistorySync::handle_channel_packet(std::uint64_t link_id,
                                          const ControlPacket::ChannelPacket& packet) {
  LinkState* link = context_.links.find(link_id);
  if (!link) return {};
  const ServerState* server = server_of(*link);
  if (!server) return {};
  const Entry& entry = packet.entry;
  // A sender that may not view the channel gets no reply, while the checks below return a refusal.
  if (!may_view(*server, link->peer, entry.channel_id)) return {};
  // The refusals a peer may hear are the entry's own; what is left to fail is our store.
  const ChannelRecord& record = *server->policy.channel_record(entry.channel_id);
  QV_CHECK(authorize_entry(entry, server->policy.policy, &record.channel, context_.clock));
  if (!may_view(*server, context_.device_public_key(), entry.channel_id)) {
    return fail("Unexpected channel");
  }
  Status relayed =
      posting_.send_to_channel_members(link->server_id, entry, link_id, packet.reached);
  // NotPermitted reaches the peer as it is; other failures become a notice for our user and the
  // general sentence for the peer.
  if (!relayed && relayed.error().code != ErrorCode::NotPermitted) {
    return tl::unexpected(for_peer(std::move(relayed.error())));
  }
  return relayed;
}

}  // namespace qv
