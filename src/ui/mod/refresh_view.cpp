// App::refresh_view: what the views show, brought up to date with the node and the store.
//
// The store is read only when its connection has written since the last read: every write
// (a received post, a read marker, a draft, a policy) goes through the node's one connection,
// and SQLite's count of changed rows on that connection moves with each of them. A frame in
// which nothing was written therefore reads nothing, and one in which something was written
// cannot show a stale page.
#include "store/post_queries.h"
#include "ui/mod/app.h"

namespace qv {

namespace {

bool valid_voice_room(const ServerState& server, std::uint64_t channel) {
  const ChannelRecord* record = server.policy.channel_record(channel);
  return record != nullptr && record->channel.kind == ChannelKind::Voice;
}

std::optional<std::uint64_t> first_voice_room(const ServerState& server) {
  for (const ChannelRecord& record : server.policy.channels) {
    if (record.channel.kind == ChannelKind::Voice) return record.channel.id;
  }
  return std::nullopt;
}

bool viewable_text_channel(const ServerState& server, const PublicKey& self, std::uint64_t channel,
                           Clock& clock) {
  const ChannelRecord* record = server.policy.channel_record(channel);
  return record != nullptr && record->channel.kind == ChannelKind::Text &&
         server.policy.policy.can(self, record->channel, VIEW_CHANNELS, clock);
}

bool page_matches(const std::optional<PageKey>& key, const App& app, std::uint64_t channel) {
  return key && key->server == app.open_server && key->channel == channel &&
         key->search == app.view.search_text && key->pinned_only == app.view.pinned_only &&
         key->page_size == app.view.page_size;
}

}  // namespace

void App::refresh_view(Node& node) {
  const auto found = node.servers().find(open_server);
  if (found == node.servers().end()) return;
  const ServerState& server = found->second;

  // The voice pane always shows a room of the server while it has one.
  if (!layout.voice_channel || !valid_voice_room(server, *layout.voice_channel)) {
    layout.voice_channel = first_voice_room(server);
  }
  // A server opens on the channel the user left it on; without one (a new server, a channel
  // since removed or hidden from us), on its first text channel, so the user sees its greeting
  // rather than an empty view.
  if (!layout.text_channel ||
      !viewable_text_channel(server, node.device_public_key(), *layout.text_channel,
                             node.clock())) {
    layout.text_channel = first_text_channel(server, node.device_public_key(), node.clock());
  }
  const std::optional<ChannelKey> wanted =
      layout.text_channel ? std::optional<ChannelKey>(ChannelKey{open_server, *layout.text_channel})
                          : std::nullopt;
  if (view.open_channel != wanted) {
    view.leave_channel(read_marker_now(), now());
    view.reset_transient();
    if (wanted) {
      view.enter_channel(wanted->first, wanted->second, read_marker_now(), now());
    } else {
      view.open_channel.reset();
    }
  }

  Store& store = node.store();
  if (store_reads.total_changes != store.database().total_changes() ||
      store_reads.server != open_server) {
    store_reads.server = open_server;
    auto unread = unread_counts(store, open_server);
    auto events = upcoming_events(store, open_server);
    if (!unread) notify_owned(std::move(unread.error().message));
    if (!events) notify_owned(std::move(events.error().message));
    store_reads.unread = unread ? std::move(*unread) : UnreadCounts{};
    store_reads.upcoming_events = events ? std::move(*events) : std::vector<Post>{};
    // The rail marks the other servers; the open one never shows its mark.
    store_reads.unread_servers.clear();
    for (const auto& entry : node.servers()) {
      if (entry.first == open_server) continue;
      const auto counts = unread_counts(store, entry.first);
      bool any = false;
      if (counts) {
        for (const auto& count : *counts) any = any || count.second > 0;
      }
      store_reads.unread_servers[entry.first] = any;
    }
    store_reads.total_changes = store.database().total_changes();
    // The channel on screen is read as soon as it has something new. The marker's write makes
    // the next frame read the counts once more; marking only a count not marked before keeps a
    // post stamped ahead of our clock (which stays unread) from being marked on every frame.
    if (view.open_channel) {
      const auto unread_here = store_reads.unread.find(view.open_channel->second);
      if (unread_here != store_reads.unread.end() &&
          store_reads.marked != std::pair(*view.open_channel, unread_here->second)) {
        store_reads.marked = std::pair(*view.open_channel, unread_here->second);
        if (Status marked =
                mark_read(store, open_server, view.open_channel->second, *services_.clock);
            !marked) {
          notify_owned(std::move(marked.error().message));
        }
      }
    }
    // Whatever was written, the page may have changed with it.
    view.page_key.reset();
  }

  if (view.open_channel && !page_matches(view.page_key, *this, view.open_channel->second)) {
    const std::uint64_t channel = view.open_channel->second;
    auto page = channel_posts(store, open_server, channel, view.search_text.value_or(""),
                              view.pinned_only, view.page_size);
    if (!page) notify_owned(std::move(page.error().message));
    view.channel_page = page ? std::move(*page) : std::vector<Post>{};
    view.page_key = PageKey{open_server, channel, view.search_text, view.pinned_only, view.page_size};
  } else if (!view.open_channel && !view.channel_page.empty()) {
    view.channel_page.clear();
  }
}

}  // namespace qv
