/*
 * Keeps the bookkeeping for channel switches and unsaved drafts. A switch files the old channel's
 * read position before the new key replaces it, and draft changes gather in one set under the
 * instant of the first. Times and markers come from the caller.
 */
#include "ui/mod/view_state.h"

namespace qv {

const Draft& ViewState::draft(const ChannelKey& key) const {
  // Static, so the returned reference outlives the call when the key has no draft.
  static const Draft kEmpty;
  const auto it = composer_drafts.find(key);
  return it != composer_drafts.end() ? it->second : kEmpty;
}

void ViewState::note_activity(std::uint64_t server, std::uint64_t channel, bool clear,
                              Instant now) {
  const ChannelKey key{server, channel};
  composer_drafts.erase(key);
  activity.erase(key);
  note_draft_changed(key, now);
  if (clear) {
    editing.reset();
    reply_to.reset();
    attachment.reset();
    emoji_open = false;
    pinned_only = false;
    search_text.reset();
    scroll_to_bottom = true;
  }
}

void ViewState::note_draft_changed(const ChannelKey& key, Instant now) {
  pending_drafts.insert(key);
  // Changes at 10 s and 12 s leave this at 10 s, so continued typing does not move the start of
  // the wait.
  if (!pending_since) pending_since = now;
}

bool ViewState::contains_channel(std::uint64_t server, std::uint64_t channel) const {
  return activity.count(ChannelKey{server, channel}) != 0;
}

void ViewState::leave_channel(std::int64_t marker_ms, Instant now) {
  if (!open_channel) return;
  read_positions[*open_channel] = ReadPosition{marker_ms, now};
}

std::optional<ReadPosition> ViewState::enter_channel(std::uint64_t server, std::uint64_t channel,
                                                     std::int64_t marker_ms, Instant now) {
  // Must run while open_channel still holds the old key. Entering the channel that is already open
  // therefore returns the position stored just now.
  leave_channel(marker_ms, now);
  const ChannelKey key{server, channel};
  open_channel = key;
  activity.erase(key);
  const auto it = read_positions.find(key);
  if (it == read_positions.end()) return std::nullopt;
  return it->second;
}

void ViewState::reset_transient() {
  search_text.reset();
  pinned_only = false;
  reply_to.reset();
  editing.reset();
  attachment.reset();
  attachment_picker = false;
  emoji_open = false;
  overlay_open = false;
  focus_request = false;
  search_focus_request = false;
  scroll_to_bottom = true;
  channel_page.clear();
  // Without a key, refresh_view loads the page again.
  page_key.reset();
  page_size = kPageSizeStep;
}

void ViewState::rebuild_lists(std::uint64_t server, std::vector<std::uint64_t> order,
                              std::int64_t marker_ms, Instant now) {
  leave_channel(marker_ms, now);
  open_channel.reset();
  reset_transient();
  lists_server = server;
  channel_order = std::move(order);
}

}  // namespace qv
