// ViewState: what the user had on screen per (server, channel), and what waits to be saved.
//
// It keeps the composer drafts of every channel (loaded from the store when the profile opens),
// the channels whose draft changed since the last save with the instant the oldest change was
// made, the read position each channel was left at, and the transient view of the open channel:
// search, pinned view, reply or edit under way, attachment, composer popups, and the page of
// posts the channel view shows with the key it was loaded for.
//
// Thread-safety: interface thread only (it lives in the App).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/draft.h"
#include "model/post.h"
#include "platform/bytes.h"

namespace qv {

using Instant = std::chrono::steady_clock::time_point;

// (server, channel).
using ChannelKey = std::pair<std::uint64_t, std::uint64_t>;

// Where a channel was left: the read marker (Unix ms of the newest post seen) and when.
struct ReadPosition {
  std::int64_t marker_ms = 0;
  Instant left_at{};
};

// A message that went to the mailbox and whose receipt is awaited: where it was written and the
// text it carried, to tell whether the composer still holds it when the receipt comes.
struct AwaitingReceipt {
  ChannelKey channel;
  std::string text;
};

// What the open channel's page was built for; a page is reused while this stays the same.
struct PageKey {
  std::uint64_t server = 0;
  std::uint64_t channel = 0;
  std::optional<std::string> search;
  bool pinned_only = false;
  std::uint64_t page_size = 0;
  friend bool operator==(const PageKey&, const PageKey&) = default;
};

inline constexpr std::uint64_t kPageSizeStep = 100;

class ViewState {
 public:
  // --- Drafts ---
  std::map<ChannelKey, Draft> composer_drafts;
  // Channels whose draft waits to be written, and since when the oldest of them waits.
  std::set<ChannelKey> pending_drafts;
  std::optional<Instant> pending_since;

  // --- Activity and read positions ---
  // Channels with activity since they were last opened, for the marks the channel list shows.
  std::map<ChannelKey, Instant> activity;
  std::map<ChannelKey, ReadPosition> read_positions;
  std::optional<ChannelKey> open_channel;

  // --- Per-server ordering, rebuilt when another server opens ---
  std::uint64_t lists_server = 0;
  std::vector<std::uint64_t> channel_order;  // text and voice channels by position, then id

  // --- The open channel's transient view ---
  std::optional<std::string> search_text;  // present while a search is open
  bool pinned_only = false;
  std::optional<Id16> reply_to;
  std::optional<Id16> editing;
  std::optional<std::filesystem::path> attachment;
  bool attachment_picker = false;
  bool emoji_open = false;
  bool overlay_open = false;  // the channel view's image or post overlay
  bool focus_request = false;          // focus the composer on the next frame
  bool search_focus_request = false;   // focus the search field on the next frame
  bool scroll_to_bottom = false;
  std::map<Id16, AwaitingReceipt> awaiting_receipt;

  // --- The open channel's page ---
  std::vector<Post> channel_page;
  std::optional<PageKey> page_key;
  std::uint64_t page_size = kPageSizeStep;

  // The composer's draft of the pair, or empty text.
  const Draft& draft(const ChannelKey& key) const;

  // A message of the pair was delivered: its draft is done. Drops the pair's draft (so the next
  // save removes the stored one), marks the pair for saving and stamps the pending instant when
  // none is set. With `clear`, also ends the composer's edit, reply, attachment and emoji
  // popup, the pinned view and the search, and scrolls the list to the newest post.
  void note_activity(std::uint64_t server, std::uint64_t channel, bool clear, Instant now);

  // The composer's text of the pair changed: marks it for saving, stamping when unset.
  void note_draft_changed(const ChannelKey& key, Instant now);

  // Whether the pair has activity not yet seen.
  bool contains_channel(std::uint64_t server, std::uint64_t channel) const;

  // Settles the open channel: its read position (marker `marker_ms`) is kept for when the user
  // comes back. Nothing when no channel is open.
  void leave_channel(std::int64_t marker_ms, Instant now);

  // After leave_channel, makes the pair the open channel and returns where it was left, if it
  // ever was. Clears its activity mark.
  std::optional<ReadPosition> enter_channel(std::uint64_t server, std::uint64_t channel,
                                            std::int64_t marker_ms, Instant now);

  // Resets the transient view before another channel opens (the drafts stay).
  void reset_transient();

  // Closes the open channel (another server opens) and rebuilds the per-server ordering.
  void rebuild_lists(std::uint64_t server, std::vector<std::uint64_t> channel_order,
                     std::int64_t marker_ms, Instant now);
};

}  // namespace qv
