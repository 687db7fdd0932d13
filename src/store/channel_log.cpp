/*
 * Adds entries to the `log` table and keeps the `posts` table equal to what a replay of the log
 * gives. The appends all end in append(), which checks a change against its stored post, inserts
 * the row, deletes the matching draft and then applies the one change or replays the post. They
 * differ in how the entry is authorized, where the moderator flag comes from and who opens the
 * transaction. kChangeRules decides both what may be stored and what a replay applies. After a
 * commit, note_appended passes the new identifiers to the Store's summary cache, which log_summary
 * fills and merges.
 */
#include "store/channel_log.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "crypto/constant_time.h"
#include "crypto/hash.h"
#include "model/entry_authorization.h"
#include "model/permissions.h"
#include "model/sender_proof.h"
#include "store/rows.h"
#include "store/sqlite.h"
#include "store/unicode_lower.h"

namespace qv {

namespace {

// --- The change rules: one row per kind of entry, in the order of EntryBody's alternatives.

bool same_author(const Post& post, const Entry& change) {
  return constant_time_equal(post.author.bytes, change.author.bytes);
}

template <class T>
const T& body_of(const Entry& entry) {
  // Dereferences without a test, so T must be the alternative the entry holds. The rule rows
  // guarantee this, because rule_of picks the row by the body's own index.
  return *entry.body.as<T>();
}

// What one kind of entry does to a post. The members are plain function pointers, which
// captureless lambdas convert to, so the whole table can be constexpr and checked while compiling.
struct ChangeRule {
  std::uint32_t kind;  // the EntryBody alternative the row is for
  // The post the entry changes, or null for an entry that is a post of its own.
  const Id16* (*target)(const Entry& change);
  // Whether the change takes effect on the post; checked against a stored post before the
  // change is appended, and again when the post is rebuilt.
  bool (*takes_effect)(const Post& post, const Entry& change, bool moderator);
  // Runs only after takes_effect has said yes (apply_change), so the effects below do not test the
  // author or the kind of post again.
  void (*effect)(Post& post, const Entry& change);
};

// The position of T among the variant's alternatives, found by a fold that compares T with each
// one and records the index that matches: Pin gives 4. A type that is not an alternative leaves 0,
// which rules_in_kind_order rejects in any row but the first.
template <class T>
constexpr std::uint32_t kind_of() {
  using Value = EntryBody::Value;
  std::uint32_t found = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::is_same_v<T, std::variant_alternative_t<I, Value>> ? (found = I, 0) : 0), ...);
  }(std::make_index_sequence<std::variant_size_v<Value>>{});
  return found;
}

// The pointer leads into `change` itself, so it is valid only as long as that entry lives.
template <class T>
const Id16* target_field(const Entry& change) {
  return &body_of<T>(change).target;
}

const Id16* no_target(const Entry&) { return nullptr; }
// A message or an event never acts as a change. Filling these rows with real functions lets
// callers call through a rule without testing for null.
bool never(const Post&, const Entry&, bool) { return false; }
void no_effect(Post&, const Entry&) {}

constexpr ChangeRule kChangeRules[] = {
    {kind_of<EntryBody::Message>(), no_target, never, no_effect},
    {kind_of<EntryBody::Edit>(), target_field<EntryBody::Edit>,
     [](const Post& post, const Entry& change, bool) {
       // The moderator flag is left out on purpose of the rule: only the author can change the
       // text, moderator or not. Events are excluded because they change through EventEdit.
       return same_author(post, change) && !post.is_event();
     },
     [](Post& post, const Entry& change) {
       post.text = body_of<EntryBody::Edit>(change).text;
       post.edited = true;
     }},
    {kind_of<EntryBody::Removal>(), target_field<EntryBody::Removal>,
     [](const Post& post, const Entry& change, bool moderator) {
       // There is no is_event test, so a removal works on messages and events alike.
       return moderator || same_author(post, change);
     },
     [](Post& post, const Entry&) {
       post.deleted = true;
       // Has to happen here: apply_change ignores whatever follows a removal, so no later Pin
       // entry could clear the flag.
       post.pinned = false;
     }},
    {kind_of<EntryBody::Reaction>(), target_field<EntryBody::Reaction>,
     [](const Post& post, const Entry&, bool) { return !post.is_event(); },
     [](Post& post, const Entry& change) {
       const EntryBody::Reaction& reaction = body_of<EntryBody::Reaction>(change);
       if (reaction.add) {
         post.reactions[reaction.reaction].insert(change.author);
         return;
       }
       // Uses find rather than operator[], so withdrawing a reaction the post does not have leaves
       // no empty set behind.
       const auto found = post.reactions.find(reaction.reaction);
       if (found == post.reactions.end()) return;
       found->second.erase(change.author);
       // Dropping the emptied set makes a post whose last reaction was withdrawn equal to one that
       // never had it.
       if (found->second.empty()) post.reactions.erase(found);
     }},
    {kind_of<EntryBody::Pin>(), target_field<EntryBody::Pin>,
     [](const Post& post, const Entry&, bool) { return !post.is_event(); },
     [](Post& post, const Entry& change) { post.pinned = body_of<EntryBody::Pin>(change).pinned; }},
    {kind_of<EntryBody::Event>(), no_target, never, no_effect},
    {kind_of<EntryBody::EventEdit>(), target_field<EntryBody::EventEdit>,
     [](const Post& post, const Entry& change, bool) {
       return same_author(post, change) && post.is_event();
     },
     [](Post& post, const Entry& change) {
       post.event = body_of<EntryBody::EventEdit>(change).event;
       post.edited = true;
     }},
    {kind_of<EntryBody::Rsvp>(), target_field<EntryBody::Rsvp>,
     [](const Post& post, const Entry&, bool) { return post.is_event(); },
     [](Post& post, const Entry& change) {
       // Keyed by author, so a later answer overwrites the earlier one. With answers timed 10 and
       // 20, the one from 20 stands even if it arrived first, because the late arrival of 10
       // forces a replay in time order.
       post.rsvps[change.author] = body_of<EntryBody::Rsvp>(change).answer;
     }},
};

constexpr bool rules_in_kind_order() {
  // The size is compared first, so that the loop cannot index past the end of a table that is too
  // short.
  if (std::size(kChangeRules) != EntryBody::kVariantCount) return false;
  for (std::uint32_t i = 0; i < EntryBody::kVariantCount; ++i) {
    if (kChangeRules[i].kind != i) return false;
  }
  return true;
}
static_assert(rules_in_kind_order(), "one change rule per kind of entry, in variant order");

// Indexes without a bounds check, which the static_assert above permits: there is a row for each
// alternative, at that alternative's index.
const ChangeRule& rule_of(const Entry& entry) { return kChangeRules[entry.body.index()]; }

// --- Failures an append can meet.

// apply_entries must tell them apart: a refused change and a stored record that does not
// decode cost only the entry at hand, while anything the database reports (I/O, a constraint,
// a column of the wrong type) ends the whole batch.
struct AppendError {
  enum class Kind { Refused, Undecodable, Database };

  AppendError(Error database_error)  // NOLINT: implicit, so QV_TRY passes SQLite's errors on
      : kind(Kind::Database), error(std::move(database_error)) {}
  AppendError(DecodeError decode_error)  // NOLINT: implicit, for the record readers
      : kind(Kind::Undecodable), error(decode_error) {}
  AppendError(Kind failure_kind, Error failure) : kind(failure_kind), error(std::move(failure)) {}

  Kind kind;
  Error error;
};

template <class T>
using AppendResult = tl::expected<T, AppendError>;

// Drops the failure's kind and keeps its Error, for callers to whom all failures are alike. Void
// needs a branch of its own, having no value to move out.
template <class T>
Result<T> plain(AppendResult<T> result) {
  if (!result) return tl::unexpected(std::move(result.error().error));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// --- Statements.

constexpr std::string_view kSelectPost = "SELECT data FROM posts WHERE server=? AND id=?";
// `target` is null for a message or an event, so `target=?` never matches such a row. `moderator`
// records the flag as it was when the entry was appended, and replays use that instead of asking
// the current policy.
constexpr std::string_view kInsertLogRow =
    "INSERT INTO log(id,server,channel,ts,target,moderator,data) VALUES(?,?,?,?,?,?,?)";
constexpr std::string_view kDeleteDelivered = "DELETE FROM drafts WHERE attempt=?";
constexpr std::string_view kSelectRoot =
    "SELECT data FROM log WHERE server=? AND channel=? AND id=?";
// The order (ts,id) must stay the same as the comparison in kSelectLaterChange, or the short path
// in append would give a different post from a replay.
constexpr std::string_view kSelectChanges =
    "SELECT data,moderator FROM log WHERE target=? AND server=? AND channel=? ORDER BY ts,id";
// A row comparison: ts decides first, and id only when the times are equal. Against a new change
// at (100, 05…), a row at (100, 09…) is later and one at (99, ff…) is not.
constexpr std::string_view kSelectLaterChange =
    "SELECT 1 FROM log WHERE target=? AND server=? AND channel=? AND (ts,id)>(?,?) LIMIT 1";
constexpr std::string_view kReplacePost =
    "REPLACE INTO posts(id,server,channel,ts,deleted,pinned,event,body,data) "
    "VALUES(?,?,?,?,?,?,?,?,?)";
constexpr std::string_view kInsertMailCopy =
    "INSERT INTO mail_copies(id,server,channel,credential,payload,queued) VALUES(?,?,?,?,?,?)";
constexpr std::string_view kSelectKnown = "SELECT 1 FROM log WHERE id=?";
constexpr std::string_view kSelectLogEntry = "SELECT data FROM log WHERE server=? AND id=?";
constexpr std::string_view kSelectIdsAfter =
    "SELECT id FROM log WHERE server=? AND channel=? AND id>? ORDER BY id LIMIT ?";
constexpr std::string_view kSelectChannelIds =
    "SELECT id FROM log WHERE server=? AND channel=? ORDER BY id";

// Caps the limit before the cast: 2^64-1 would otherwise become -1, and SQLite takes a negative
// LIMIT as no limit at all.
std::int64_t sql_limit(std::uint64_t limit) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
}

// The kind of failure follows from the error type: a blob that does not decode gives a DecodeError
// and so Undecodable, while errors from the statement become Database. Looks by server only, not
// by channel.
AppendResult<std::optional<Post>> find_post(Store& store, std::uint64_t server, const Id16& id) {
  QV_TRY(Statement select, store.database().cached(kSelectPost));
  QV_CHECK(bind_id(select, 1, server));
  QV_CHECK(select.bind_blob(2, id));
  QV_TRY(const bool found, select.step());
  if (!found) return std::optional<Post>();
  QV_TRY(const ByteSpan data, select.column_blob(0));
  QV_TRY(Post stored, from_bytes<Post>(data));
  return std::optional<Post>(std::move(stored));
}

// Whether a stored change of the root sorts after (time, id): when none does, a change that
// was just appended is the last one, and the rebuild of the stored post is that one step.
AppendResult<bool> later_change_stored(Store& store, const Entry& entry, const Id16& id,
                                       const Id16& root) {
  // Runs after the new row has been inserted. The strict comparison keeps that row from counting
  // as later than itself.
  QV_TRY(Statement select, store.database().cached(kSelectLaterChange));
  QV_CHECK(select.bind_blob(1, root));
  QV_CHECK(bind_id(select, 2, entry.server_id));
  QV_CHECK(bind_id(select, 3, entry.channel_id));
  QV_CHECK(select.bind_int64(4, entry.time));
  QV_CHECK(select.bind_blob(5, id));
  QV_TRY(const bool found, select.step());
  return found;
}

// The post of `root` rebuilt from the log: its root entry in the entry's server and channel,
// then every stored change of it in the order of their times and identifiers. None when the
// root is not logged yet or is no message or event.
AppendResult<std::optional<Post>> replay_post(Store& store, const Entry& entry, const Id16& root) {
  std::optional<Post> rebuilt;
  {
    QV_TRY(Statement select, store.database().cached(kSelectRoot));
    QV_CHECK(bind_id(select, 1, entry.server_id));
    QV_CHECK(bind_id(select, 2, entry.channel_id));
    QV_CHECK(select.bind_blob(3, root));
    QV_TRY(const bool found, select.step());
    // A change whose root has not arrived ends here. Its row stays in the log, and the replay that
    // follows the root's own append picks it up.
    if (!found) return rebuilt;
    QV_TRY(const ByteSpan data, select.column_blob(0));
    QV_TRY(const Entry root_entry, from_bytes<Entry>(data));
    rebuilt = post_from_entry(root_entry);
    // The target may turn out to be a change, such as an edit naming another edit. That makes no
    // post, and its changes are not read.
    if (!rebuilt) return rebuilt;
  }
  QV_TRY(Statement changes, store.database().cached(kSelectChanges));
  QV_CHECK(changes.bind_blob(1, root));
  QV_CHECK(bind_id(changes, 2, entry.server_id));
  QV_CHECK(bind_id(changes, 3, entry.channel_id));
  for (;;) {
    QV_TRY(const bool row, changes.step());
    if (!row) return rebuilt;
    QV_TRY(const ByteSpan data, changes.column_blob(0));
    QV_TRY(const std::int64_t moderator, read_integer_column(changes, 1));
    QV_TRY(const Entry change, from_bytes<Entry>(data));
    // A change that its rule does not allow is passed over without an error. This is where changes
    // stored before their post arrived are judged for the first time.
    apply_change(*rebuilt, change, moderator != 0);
  }
}

// Refusal comes before any write, and the insert comes before the rebuild, which has to find the
// new row in the log. A failure after the insert leaves that row in place, so the caller must hold
// a transaction or savepoint it can roll back. `id` must be Entry::id(entry).
AppendResult<void> append(Store& store, const Entry& entry, const Id16& id, bool moderator) {
  const ChangeRule& rule = rule_of(entry);
  const Id16* target = rule.target(entry);
  std::optional<Post> stored;
  if (target != nullptr) {
    // The lookup ignores the channel, so a change made in channel 7 to a post of channel 5 finds
    // that post and is refused by change_permitted, instead of being stored as if its post were
    // still to come.
    QV_TRY(stored, find_post(store, entry.server_id, *target));
    if (stored && !change_permitted(*stored, entry, moderator)) {
      return tl::unexpected(
          AppendError(AppendError::Kind::Refused,
                      Error{std::string(kChangeNotPermitted), ErrorCode::NotPermitted}));
    }
  }

  {
    const Bytes data = to_bytes(entry);
    QV_TRY(Statement insert, store.database().cached(kInsertLogRow));
    QV_CHECK(insert.bind_blob(1, id));
    QV_CHECK(bind_id(insert, 2, entry.server_id));
    QV_CHECK(bind_id(insert, 3, entry.channel_id));
    QV_CHECK(insert.bind_int64(4, entry.time));
    if (target != nullptr) {
      QV_CHECK(insert.bind_blob(5, *target));
    } else {
      QV_CHECK(insert.bind_null(5));
    }
    QV_CHECK(insert.bind_int64(6, moderator ? 1 : 0));
    QV_CHECK(insert.bind_blob(7, data));
    QV_CHECK(insert.execute());
  }
  {
    // A draft's attempt is matched against the entry's identifier. Deleting it beside the insert
    // ties the two together: if the append is rolled back, the draft is still there. Matching no
    // draft is no error.
    QV_TRY(Statement remove, store.database().cached(kDeleteDelivered));
    QV_CHECK(remove.bind_blob(1, id));
    QV_CHECK(remove.execute());
  }

  // Changes mostly arrive in the order they were made. Then the stored post, which is the
  // replay of every change before this one, needs only this one applied; reading the post's
  // whole history again on every reaction would make a busy post quadratic.
  if (stored) {
    // Suppose the stored post includes changes timed 10 and 30. One timed 40 is simply applied on
    // top. One timed 20 needs the full replay, since the change at 30 has to be applied after it.
    QV_TRY(const bool later, later_change_stored(store, entry, id, *target));
    if (!later) {
      apply_change(*stored, entry, moderator);
      QV_CHECK(upsert_post(store, entry.server_id, *stored));
      return {};
    }
  }
  // Three cases come here: a change that sorts before a stored one, a change without a stored
  // post, and a new message or event, which is its own root and collects any changes that came
  // ahead of it.
  QV_TRY(const std::optional<Post> rebuilt, replay_post(store, entry, target ? *target : id));
  if (rebuilt) QV_CHECK(upsert_post(store, entry.server_id, *rebuilt));
  return {};
}

// --- The log summary cache.

Id16 summary_of(const Blake3Hasher& hasher) {
  const Bytes32 full = hasher.finalize();
  Id16 summary;
  std::copy_n(full.begin(), summary.size(), summary.begin());
  return summary;
}

// `sorted` must be ascending. BLAKE3 depends only on the bytes and not on how they are split
// between updates, so this equals the summary log_summary gets by feeding one identifier at a
// time.
Id16 summary_of(const std::vector<Id16>& sorted) {
  Blake3Hasher hasher = Blake3Hasher::derive_key(kLogSummaryContext);
  // One call over all of them, which lets BLAKE3 hash many chunks at once.
  static_assert(sizeof(Id16) == 16);
  hasher.update(
      ByteSpan(reinterpret_cast<const std::uint8_t*>(sorted.data()), sorted.size() * sizeof(Id16)));
  return summary_of(hasher);
}

struct AppendedEntry {
  std::uint64_t server;
  std::uint64_t channel;
  Id16 id;
};

// Called once the entries are committed, never before: a rolled-back batch leaves the cache
// describing the log as it still is.
void note_appended(Store& store, const std::vector<AppendedEntry>& appended) {
  Store::LogSummaryCache& cache = store.log_summary_cache();
  for (const AppendedEntry& entry : appended) {
    const auto found = cache.find({entry.server, entry.channel});
    // A channel that is not cached needs nothing: its next summary is read from the table, which
    // already holds the new row.
    if (found == cache.end()) continue;
    // An incomplete record has a summary but no identifiers to merge into, so it is dropped and
    // the next log_summary reads the channel again.
    if (!found->second.complete) {
      cache.erase(found);
      continue;
    }
    // Only collected here, in arrival order. Sorting waits for the next log_summary, so a long run
    // of appends is sorted and hashed once.
    found->second.appended.push_back(entry.id);
    found->second.summary.reset();
  }
}

// A savepoint around one entry of a batch, so that an entry given up half-way leaves nothing.
Status savepoint(Store& store, std::string_view statement) {
  QV_TRY(Statement step, store.database().cached(statement));
  QV_CHECK(step.execute());
  return ok();
}

}  // namespace

std::optional<Id16> entry_target(const Entry& entry) {
  const Id16* target = rule_of(entry).target(entry);
  if (target == nullptr) return std::nullopt;
  return *target;
}

// Tells by the body whether the entry can start a post, and fills in the shared fields only then.
// Members not set here keep the defaults of Post.
std::optional<Post> post_from_entry(const Entry& root) {
  Post post;
  if (const auto* message = root.body.as<EntryBody::Message>()) {
    post.text = message->text;
    post.file = message->file;
    post.reply_to = message->reply_to;
  } else if (const auto* event = root.body.as<EntryBody::Event>()) {
    post.event = event->event;
  } else {
    return std::nullopt;
  }
  post.id = Entry::id(root);
  post.channel_id = root.channel_id;
  post.author = root.author;
  post.time = root.time;
  return post;
}

// Does not look at post.deleted, unlike apply_change. A change to a removed post is still logged,
// because it may carry an earlier time than the removal and belong before it in a replay.
bool change_permitted(const Post& post, const Entry& change, bool moderator) {
  return change.channel_id == post.channel_id &&
         rule_of(change).takes_effect(post, change, moderator);
}

void apply_change(Post& post, const Entry& change, bool moderator) {
  // Removal is final within a replay: with a removal at 20 and an edit at 30, the edit does
  // nothing.
  if (post.deleted || change.channel_id != post.channel_id) return;
  const ChangeRule& rule = rule_of(change);
  if (rule.takes_effect(post, change, moderator)) rule.effect(post, change);
}

Status append_log_entry(Store& store, const Entry& entry, bool moderator) {
  return plain(append(store, entry, Entry::id(entry), moderator));
}

Status upsert_post(Store& store, std::uint64_t server, const Post& post) {
  const Bytes data = to_bytes(post);
  // The `body` column gets the lower-case text, while the text as written stays in `data`, from
  // which find_post restores the post.
  const std::string body = unicode_lower_case(post.text);
  QV_TRY(Statement replace, store.database().cached(kReplacePost));
  QV_CHECK(replace.bind_blob(1, post.id));
  QV_CHECK(bind_id(replace, 2, server));
  QV_CHECK(bind_id(replace, 3, post.channel_id));
  QV_CHECK(replace.bind_int64(4, post.time));
  QV_CHECK(replace.bind_int64(5, post.deleted ? 1 : 0));
  QV_CHECK(replace.bind_int64(6, post.pinned ? 1 : 0));
  if (post.event) {
    QV_CHECK(replace.bind_int64(7, post.event->start));
  } else {
    QV_CHECK(replace.bind_null(7));
  }
  QV_CHECK(replace.bind_text(8, body));
  QV_CHECK(replace.bind_blob(9, data));
  QV_CHECK(replace.execute());
  return ok();
}

// Handles the entries in the order given, and each one sees the rows of those before it. An entry
// that occurs twice in the span is therefore appended once and skipped as known the second time.
Result<bool> apply_entries(Store& store, std::span<const Entry> entries,
                           const SignedPolicy& signed_policy, Clock& clock) {
  QV_TRY(Transaction transaction, Transaction::begin(store.database()));
  std::vector<AppendedEntry> appended;
  for (const Entry& entry : entries) {
    const Id16 id = Entry::id(entry);
    QV_TRY(const bool known, has_log_entry(store, id));
    if (known) continue;
    // Null when the policy has no record of the channel; authorize_entry is then given a null
    // channel.
    const ChannelRecord* record = signed_policy.channel_record(entry.channel_id);
    if (!authorize_entry(entry, signed_policy.policy, record ? &record->channel : nullptr, clock)) {
      continue;
    }
    const bool moderator =
        signed_policy.can_in_channel(entry.author, entry.channel_id, MODERATE, clock);

    QV_CHECK(savepoint(store, "SAVEPOINT log_entry"));
    const AppendResult<void> done = append(store, entry, id, moderator);
    if (!done && done.error().kind == AppendError::Kind::Database) {
      return tl::unexpected(done.error().error);  // the transaction rolls everything back
    }
    // ROLLBACK TO undoes the work but leaves the savepoint open, so the RELEASE below is needed
    // after a failed entry as well as after a good one.
    if (!done) QV_CHECK(savepoint(store, "ROLLBACK TO log_entry"));
    QV_CHECK(savepoint(store, "RELEASE log_entry"));
    if (done) appended.push_back({entry.server_id, entry.channel_id, id});
  }
  QV_CHECK(transaction.commit());
  note_appended(store, appended);
  return !appended.empty();
}

Result<bool> append_entry(Store& store, const Entry& entry, const SignedPolicy& signed_policy,
                          const std::optional<MailCopy>& copy, Clock& clock) {
  // Tested before authorization, so an entry that is already logged gives false even if the policy
  // would no longer accept it.
  QV_TRY(const bool known, has_log_entry(store, Entry::id(entry)));
  if (known) return false;
  const ChannelRecord* record = signed_policy.channel_record(entry.channel_id);
  QV_CHECK(
      authorize_entry(entry, signed_policy.policy, record ? &record->channel : nullptr, clock));
  const bool moderator =
      signed_policy.can_in_channel(entry.author, entry.channel_id, MODERATE, clock);
  return append_entry_with_copy(store, entry, moderator, copy, clock);
}

// Performs no authorization and does not look for a known identifier: the caller must have done
// both and supplies the moderator flag. An identifier already in the log comes back as an error
// here, not as false.
Result<bool> append_entry_with_copy(Store& store, const Entry& entry, bool moderator,
                                    const std::optional<MailCopy>& copy, Clock& clock) {
  const Id16 id = Entry::id(entry);
  QV_TRY(Transaction transaction, Transaction::begin(store.database()));
  QV_CHECK(plain(append(store, entry, id, moderator)));
  if (copy) {
    // By now the entry's row is written. Returning without a commit lets the transaction roll it
    // back together with the rebuilt post.
    if (copy->id != id || copy->channel != entry.channel_id) {
      return fail(std::string(kMismatchedMailCopy));
    }
    QV_TRY(Statement insert, store.database().cached(kInsertMailCopy));
    QV_CHECK(insert.bind_blob(1, copy->id));
    QV_CHECK(bind_id(insert, 2, entry.server_id));
    QV_CHECK(bind_id(insert, 3, copy->channel));
    QV_CHECK(insert.bind_blob(4, copy->credential));
    QV_CHECK(insert.bind_blob(5, copy->payload));
    QV_CHECK(insert.bind_int64(6, clock.now_ms()));
    QV_CHECK(insert.execute());
  }
  QV_CHECK(transaction.commit());
  // Comes after the commit, so that the cache never lists an identifier the log does not hold.
  note_appended(store, {{entry.server_id, entry.channel_id, id}});
  return true;
}

Result<bool> append_mailbox_entry(Store& store, const Entry& entry,
                                  const SignedPolicy& signed_policy, const SenderProof& proof,
                                  Clock& clock) {
  QV_TRY(const bool known, has_log_entry(store, Entry::id(entry)));
  if (known) return false;
  // The flag comes from the proof and is stored with the row, so later replays of the post use it
  // without needing the proof again.
  QV_TRY(const bool moderator, verify_sender_proof(proof, signed_policy, entry, clock));
  return append_entry_with_copy(store, entry, moderator, std::nullopt, clock);
}

Result<std::optional<Post>> post(Store& store, std::uint64_t server, const Id16& id) {
  return plain(find_post(store, server, id));
}

Result<std::optional<Entry>> log_entry(Store& store, std::uint64_t server, const Id16& id) {
  QV_TRY(Statement select, store.database().cached(kSelectLogEntry));
  QV_CHECK(bind_id(select, 1, server));
  QV_CHECK(select.bind_blob(2, id));
  QV_TRY(const bool found, select.step());
  if (!found) return std::optional<Entry>();
  QV_TRY(Entry entry, read_record_column<Entry>(select, 0));
  return std::optional<Entry>(std::move(entry));
}

Result<bool> has_log_entry(Store& store, const Id16& id) {
  QV_TRY(Statement select, store.database().cached(kSelectKnown));
  QV_CHECK(select.bind_blob(1, id));
  return select.step();
}

// For paging, pass the last identifier of one page as `after` for the next. A page shorter than
// `limit` is the last one. An identifier that is not 16 bytes long fails the call.
Result<std::vector<Id16>> log_ids_after(Store& store, std::uint64_t server, std::uint64_t channel,
                                        const std::optional<Id16>& after, std::uint64_t limit) {
  QV_TRY(Statement select, store.database().cached(kSelectIdsAfter));
  QV_CHECK(bind_id(select, 1, server));
  QV_CHECK(bind_id(select, 2, channel));
  // Every identifier sorts after the empty blob.
  QV_CHECK(select.bind_blob(3, after ? ByteSpan(*after) : ByteSpan()));
  QV_CHECK(select.bind_int64(4, sql_limit(limit)));
  std::vector<Id16> ids;
  for (;;) {
    QV_TRY(const bool row, select.step());
    if (!row) return ids;
    QV_TRY(const Id16 id, read_fixed_blob_column<16>(select, 0));
    ids.push_back(id);
  }
}

// Answers from the cache when nothing was appended since the last call, merges the collected
// identifiers when something was, and reads the whole channel only when it has no cached record.
Result<Id16> log_summary(Store& store, std::uint64_t server, std::uint64_t channel) {
  Store::LogSummaryCache& cache = store.log_summary_cache();
  const auto key = std::make_pair(server, channel);
  if (const auto found = cache.find(key); found != cache.end()) {
    Store::ChannelLogIds& ids = found->second;
    if (ids.summary) return *ids.summary;
    // Only complete entries take appends (note_appended), so the merged list is the channel.
    std::sort(ids.appended.begin(), ids.appended.end());
    // Kept as an offset because the insert may reallocate the vector and invalidate iterators.
    // With sorted {1,4,9} and appended {7,2}, the sort gives {2,7}, middle is 3, and the merge
    // gives {1,2,4,7,9}.
    const auto middle = static_cast<std::ptrdiff_t>(ids.sorted.size());
    ids.sorted.insert(ids.sorted.end(), ids.appended.begin(), ids.appended.end());
    std::inplace_merge(ids.sorted.begin(), ids.sorted.begin() + middle, ids.sorted.end());
    ids.appended.clear();
    ids.appended.shrink_to_fit();
    ids.summary = summary_of(ids.sorted);
    return *ids.summary;
  }

  QV_TRY(Statement select, store.database().cached(kSelectChannelIds));
  QV_CHECK(bind_id(select, 1, server));
  QV_CHECK(bind_id(select, 2, channel));
  Blake3Hasher hasher = Blake3Hasher::derive_key(kLogSummaryContext);
  Store::ChannelLogIds ids;
  for (;;) {
    QV_TRY(const bool row, select.step());
    if (!row) break;
    QV_TRY(const ByteSpan id, select.column_blob(0));
    // Hashed before its length is looked at, so an identifier of an unexpected size still counts
    // in the summary.
    hasher.update(id);
    if (id.size() == sizeof(Id16) && ids.complete) {
      Id16& kept = ids.sorted.emplace_back();
      std::copy(id.begin(), id.end(), kept.begin());
    } else if (ids.complete) {
      // Only the summary can be kept for such a channel: the next append clears it.
      ids.complete = false;
      // The identifiers gathered so far are of no use without the odd one, so they are freed. The
      // loop goes on, since the hash still needs the remaining rows.
      ids.sorted.clear();
      ids.sorted.shrink_to_fit();
    }
  }
  ids.summary = summary_of(hasher);
  // Copied out before `ids` is moved into the cache. A read that fails earlier returns without
  // touching the cache, so no partial record is kept.
  const Id16 summary = *ids.summary;
  cache[key] = std::move(ids);
  return summary;
}

}  // namespace qv
