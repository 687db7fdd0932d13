// What the views read from the rebuilt posts (channel_log.h): a page of a text channel, with or
// without a search text or to its pinned posts; the unread count of each channel of a server
// and the read markers behind it; the events of every server within a time window, and every
// event of one server.
//
// A removed post takes part in none of these; post() of channel_log.h still finds it. Each list
// query fails as a whole at its first row that does not convert or decode, so a view never
// takes part of a list for all of it.
//
// The interface asks these while it draws a frame, under the node's lock, so each query runs
// over the index the schema keeps for it.
//
// Thread-safety: as the Store, one thread at a time. None opens a transaction.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "model/post.h"
#include "platform/result.h"
#include "store/store.h"

namespace qv {

// Unread plain posts per channel; a channel with none has no entry.
using UnreadCounts = std::map<std::uint64_t, std::uint64_t>;

struct CalendarEvent {
  std::uint64_t server = 0;
  Post post;

  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

// The channel's newest plain posts, at most `limit` of them, returned oldest first. An empty
// `search` selects every post; otherwise a post is selected when its text contains `search`,
// both lower-cased (unicode_lower.h), as a plain substring: no character is a wildcard. With
// `pinned_only`, only pinned posts. Posts of equal time are ordered by identifier.
Result<std::vector<Post>> channel_posts(Store& store, std::uint64_t server, std::uint64_t channel,
                                        std::string_view search, bool pinned_only,
                                        std::uint64_t limit);

// For each channel of `server`, the plain posts stamped later than its read marker, or every
// one with a positive time when the channel has no marker. Post times are their authors'
// clocks, so a post stamped ahead of ours stays unread until a later marker passes it.
Result<UnreadCounts> unread_counts(Store& store, std::uint64_t server);

// Sets the channel's read marker to the clock's now. Every call commits with a flush to the
// disk: call it when the marker should move, not on every frame.
Status mark_read(Store& store, std::uint64_t server, std::uint64_t channel, Clock& clock);

// The events of every server that start within [from, to], both ends included, by start and
// then identifier.
Result<std::vector<CalendarEvent>> calendar(Store& store, std::int64_t from, std::int64_t to);

// Every event of `server`, past ones too, by start and then identifier.
Result<std::vector<Post>> upcoming_events(Store& store, std::uint64_t server);

}  // namespace qv
