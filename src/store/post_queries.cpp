#include "store/post_queries.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "store/rows.h"
#include "store/sqlite.h"
#include "store/unicode_lower.h"

namespace qv {

namespace {

// instr rather than LIKE: a search for "50%" or "a_b" means those characters. The search text
// arrives lower-cased, as `body` is stored, so no row is case-folded.
constexpr std::string_view kSelectPage =
    "SELECT data FROM posts WHERE server=?1 AND channel=?2 AND deleted=0 AND event IS NULL AND "
    "(?3='' OR instr(body,?3)>0) AND (?4=0 OR pinned=1) ORDER BY ts DESC,id DESC LIMIT ?5";

// The unread counts go channel by channel, each over its own stretch of posts_channel: with
// read markers in place that is a few rows per channel, where one GROUP BY over the server
// would visit every post it has. The channels are found by stepping from one to the next
// through the same index (min() would read the rest of the server's stretch).
constexpr std::string_view kSelectNextChannel =
    "SELECT channel FROM posts WHERE server=? AND channel>=? ORDER BY channel LIMIT 1";
constexpr std::string_view kCountUnread =
    "SELECT count(*) FROM posts WHERE server=?1 AND channel=?2 AND deleted=0 AND event IS NULL "
    "AND ts>coalesce((SELECT ts FROM reads WHERE server=?1 AND channel=?2),0)";

constexpr std::string_view kReplaceMarker = "REPLACE INTO reads(server,channel,ts) VALUES(?,?,?)";

// The condition of the partial index `upcoming`, word for word, or SQLite will not use it.
constexpr std::string_view kSelectCalendar =
    "SELECT server,data FROM posts WHERE event IS NOT NULL AND deleted=0 AND event BETWEEN ? AND ? "
    "ORDER BY event,id";
constexpr std::string_view kSelectServerEvents =
    "SELECT data FROM posts WHERE server=? AND event IS NOT NULL AND deleted=0 ORDER BY event,id";

// Every row of `select` as a Post from column 0.
Result<std::vector<Post>> read_posts(Statement& select) {
  std::vector<Post> posts;
  for (;;) {
    QV_TRY(const bool row, select.step());
    if (!row) return posts;
    QV_TRY(Post post, read_record_column<Post>(select, 0));
    posts.push_back(std::move(post));
  }
}

}  // namespace

Result<std::vector<Post>> channel_posts(Store& store, std::uint64_t server, std::uint64_t channel,
                                        std::string_view search, bool pinned_only,
                                        std::uint64_t limit) {
  const std::string lowered = unicode_lower_case(search);
  QV_TRY(Statement select, store.database().cached(kSelectPage));
  QV_CHECK(bind_id(select, 1, server));
  QV_CHECK(bind_id(select, 2, channel));
  QV_CHECK(select.bind_text(3, lowered));
  QV_CHECK(select.bind_int64(4, pinned_only ? 1 : 0));
  QV_CHECK(select.bind_int64(5, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                    limit, std::numeric_limits<std::int64_t>::max()))));
  QV_TRY(std::vector<Post> posts, read_posts(select));
  std::reverse(posts.begin(), posts.end());
  return posts;
}

Result<UnreadCounts> unread_counts(Store& store, std::uint64_t server) {
  UnreadCounts counts;
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    std::int64_t channel = 0;
    {
      QV_TRY(Statement next, store.database().cached(kSelectNextChannel));
      QV_CHECK(bind_id(next, 1, server));
      QV_CHECK(next.bind_int64(2, from));
      QV_TRY(const bool row, next.step());
      if (!row) return counts;
      QV_TRY(channel, read_integer_column(next, 0));
    }
    {
      QV_TRY(Statement count, store.database().cached(kCountUnread));
      QV_CHECK(bind_id(count, 1, server));
      QV_CHECK(count.bind_int64(2, channel));
      QV_TRY(const bool row, count.step());
      if (row) {
        QV_TRY(const std::int64_t unread, read_integer_column(count, 0));
        if (unread > 0) {
          counts.emplace(static_cast<std::uint64_t>(channel), static_cast<std::uint64_t>(unread));
        }
      }
    }
    if (channel == std::numeric_limits<std::int64_t>::max()) return counts;
    from = channel + 1;
  }
}

Status mark_read(Store& store, std::uint64_t server, std::uint64_t channel, Clock& clock) {
  QV_TRY(Statement replace, store.database().cached(kReplaceMarker));
  QV_CHECK(bind_id(replace, 1, server));
  QV_CHECK(bind_id(replace, 2, channel));
  QV_CHECK(replace.bind_int64(3, clock.now_ms()));
  QV_CHECK(replace.execute());
  return ok();
}

Result<std::vector<CalendarEvent>> calendar(Store& store, std::int64_t from, std::int64_t to) {
  QV_TRY(Statement select, store.database().cached(kSelectCalendar));
  QV_CHECK(select.bind_int64(1, from));
  QV_CHECK(select.bind_int64(2, to));
  std::vector<CalendarEvent> events;
  for (;;) {
    QV_TRY(const bool row, select.step());
    if (!row) return events;
    CalendarEvent event;
    QV_TRY(event.server, read_id_column(select, 0));
    QV_TRY(event.post, read_record_column<Post>(select, 1));
    events.push_back(std::move(event));
  }
}

Result<std::vector<Post>> upcoming_events(Store& store, std::uint64_t server) {
  QV_TRY(Statement select, store.database().cached(kSelectServerEvents));
  QV_CHECK(bind_id(select, 1, server));
  return read_posts(select);
}

}  // namespace qv
