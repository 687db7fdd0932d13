// The channel log and the post queries on a large profile: ten channels holding 100,000 posts
// between them (QV_BENCH_FULL=1: 1,000,000), each post a logged message with its rebuilt row.
//
// Each figure is set against a baseline of the same run:
//   - appending through apply_entries in batches of 32 (authorization, change rules, rebuild)
//     against bare inserts of the same log and post rows, 32 to a transaction;
//   - a page of 100 posts against a bare read of the same 100 rows;
//   - the unread counts of a server whose channels all have read markers against the one
//     GROUP BY over every post of the server;
//   - a search that matches nothing against a bare read of the channel's stored texts;
//   - the log summary of the first channel, cached and right after an append, against the full
//     read of its identifiers.
// The peak memory of the process is printed last.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "baseline_reporter.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "model/community.h"
#include "model/permissions.h"
#include "model/signed_policy.h"
#include "platform/clock.h"
#include "store/channel_log.h"
#include "store/post_queries.h"
#include "store/rows.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/seeded_random.h"

namespace {

using namespace qv;

constexpr std::uint64_t kServer = 0x51ED'0000'0000'0001;
// Channel ids run from 1 to kChannels. Posts are dealt out in turn, so the default 100,000 posts
// give each channel 10,000.
constexpr std::uint64_t kChannels = 10;
// Both append benchmarks report their items with this number, and main turns a batch time into
// entries per second with it. The slot tests in next_batch are written for 32 slots.
constexpr int kBatch = 32;
constexpr std::uint64_t kUnreadPerChannel = 50;

Bytes32 filled(std::uint8_t value) {
  Bytes32 out;
  out.fill(value);
  return out;
}

// A failed step ends the run with status 1. std::exit still destroys statics, so ~LargeProfile
// removes the folder, but it does not unwind locals such as an open transaction.
void check(const Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", what, status.error().message.c_str());
    std::exit(1);
  }
}

// The result is taken by value and its content moved out, so the caller owns what it gets and
// move-only types pass through too.
template <class T>
T check(Result<T> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().message.c_str());
    std::exit(1);
  }
  return std::move(*result);
}

// One instance is shared by every benchmark, so what one of them appends stays in the store for
// those that run later.
struct LargeProfile {
  std::filesystem::path folder;
  // Optional because the store can be opened only once the folder exists, and must be closed
  // before the folder goes.
  std::optional<Store> store;
  // Author of every post and every appended entry. It is not the owner, whose key build derives
  // from another seed.
  SigningKey member = SigningKey::from_seed(filled(2));
  SignedPolicy server;
  SeededRandom random{filled(3)};
  // The number of posts build stored; entries appended later are not added to it.
  std::uint64_t posts = 0;
  std::int64_t first_time = 0;
  std::vector<Id16> recent;  // posts the appended reactions and edits aim at

  // The store is closed first, so that no database file is still open when the folder is removed.
  // The error_code overload keeps remove_all from throwing out of a destructor.
  ~LargeProfile() {
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Stamps the entry with the current time, so it sorts after the built posts, which all lie in
  // the past.
  Entry sign(std::uint64_t channel, EntryBody body) {
    return Entry::sign(member, server.policy, channel, std::move(body), system_clock(), random);
  }
};

void build(LargeProfile& p) {
  const char* full = std::getenv("QV_BENCH_FULL");
  // Only the exact value "1" selects the full size; unset or anything else means 100,000.
  p.posts = full != nullptr && std::string_view(full) == "1" ? 1'000'000 : 100'000;
  // A writable array, because mkdtemp replaces the X's in place and the folder is then read from
  // it.
  char pattern[] = "/tmp/qv-store-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::exit(1);
  p.folder = pattern;
  p.store.emplace(check(Store::open(p.folder / "profile"), "open"));

  Policy& policy = p.server.policy;
  policy.server_id = kServer;
  policy.owner = SigningKey::from_seed(filled(1)).public_key();
  // The same revision as in the channel records and the entries below.
  policy.revision = 1;
  policy.name = "Bench";
  policy.roles[kEveryoneRole] =
      Role{kEveryoneRole, "Everyone", 0, VIEW_CHANNELS | SEND_MESSAGES | REACT_TO_MESSAGES};
  policy.members[policy.owner] = Member{Profile{"Owner", 0, ""}, {}, 0, 1, {}};
  policy.members[p.member.public_key()] = Member{Profile{"Member", 1, ""}, {}, 0, 2, {}};
  for (std::uint64_t c = 1; c <= kChannels; ++c) {
    ChannelRecord record;
    record.server_id = kServer;
    record.revision = 1;
    record.channel.id = c;
    record.channel.name = "channel-" + std::to_string(c);
    p.server.channels.push_back(record);
  }

  // One transaction of direct inserts; the signatures are random bytes, since nothing checks
  // them once an entry is stored and signing a million entries would take most of a minute.
  Store& store = *p.store;
  // Posts lie one millisecond apart and end well before now. With 100,000 posts the first is
  // 1,100,000 ms old and the last 1,000,001 ms, so anything signed during the run is newer.
  p.first_time = system_clock().now_ms() - static_cast<std::int64_t>(p.posts) - 1'000'000;
  auto transaction = check(Transaction::begin(store.database()), "begin");
  for (std::uint64_t i = 0; i < p.posts; ++i) {
    Entry entry;
    entry.server_id = kServer;
    // Post 0 goes to channel 1, post 9 to channel 10 and post 10 to channel 1 again. Neighbouring
    // posts of one channel are therefore 10 ms apart, with no two sharing a time.
    entry.channel_id = 1 + i % kChannels;
    entry.revision = 1;
    entry.author = p.member.public_key();
    entry.time = p.first_time + static_cast<std::int64_t>(i);
    entry.nonce = i + 1;
    entry.body =
        EntryBody::Message{"Message " + std::to_string(i) + " about the weekend plans", {}, {}};
    p.random.fill(entry.signature);
    const Id16 id = Entry::id(entry);
    auto insert =
        check(store.database().cached("INSERT INTO log(id,server,channel,ts,target,moderator,data) "
                                      "VALUES(?,?,?,?,NULL,0,?)"),
              "prepare");
    check(insert.bind_blob(1, id), "bind");
    check(bind_id(insert, 2, kServer), "bind");
    check(bind_id(insert, 3, entry.channel_id), "bind");
    check(insert.bind_int64(4, entry.time), "bind");
    check(insert.bind_blob(5, to_bytes(entry)), "bind");
    check(insert.execute(), "insert");
    // The row is derived from the logged entry, so log and posts agree for the page, unread and
    // search benchmarks.
    check(upsert_post(store, kServer, *post_from_entry(entry)), "post");
    // Keeps the ids of the last 64 posts except those of channel 1. With 100,000 posts that is i
    // from 99,936 on, less the six multiples of ten, which leaves 58 ids. Leaving channel 1 out
    // means that no reaction or edit of next_batch lands there.
    if (p.posts - i <= 64 && entry.channel_id != 1) p.recent.push_back(id);
  }
  // The commit has to come before the checkpoint, which SQLite refuses inside an open transaction.
  check(transaction.commit(), "commit");
  // Start every benchmark from an empty write-ahead log, not one holding the whole profile.
  check(store.database().execute_script("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

LargeProfile& profile() {
  static LargeProfile p;
  // The initializer of a static runs once, so the first call builds the profile and later calls
  // just return it. p is declared first because build fills it.
  static const bool built = (build(p), true);
  (void)built;
  return p;
}

// 24 new messages, 6 reactions and 2 edits, spread over channels 2 to 10.
std::vector<Entry> next_batch(LargeProfile& p, std::uint64_t round) {
  std::vector<Entry> batch;
  for (int i = 0; i < kBatch; ++i) {
    // Cycles through channels 2 to 10, carrying on from round to round: round 0 starts at channel
    // 2, round 1 at 2 + 32 % 9 = 7. Channel 1 is left alone, so the page, search and summary
    // benchmarks find it as built.
    const std::uint64_t channel =
        2 + (round * kBatch + static_cast<std::uint64_t>(i)) % (kChannels - 1);
    // Each slot moves on by one target per round and wraps at the end of the list.
    const Id16& target = p.recent[(round + static_cast<std::uint64_t>(i)) % p.recent.size()];
    // Slots 15 and 31 become edits; slots 4, 9, 14, 19, 24 and 29 become reactions. The two tests
    // do not meet below 32; in a longer batch slot 79 would pass both and become an edit.
    if (i % 16 == 15 || i % 5 == 4) {
      // A reaction or edit is signed for the channel its target lives in, not for the rotating
      // one. The lookup reads the store, but both callers have the timer paused.
      const std::uint64_t target_channel =
          check(post(*p.store, kServer, target), "post")->channel_id;
      if (i % 16 == 15) {
        batch.push_back(
            p.sign(target_channel, EntryBody::Edit{target, "edited " + std::to_string(round)}));
      } else {
        const auto reaction = static_cast<std::uint8_t>(round % 12);
        batch.push_back(p.sign(target_channel, EntryBody::Reaction{target, reaction, true}));
      }
    } else {
      batch.push_back(
          p.sign(channel, EntryBody::Message{"New message " + std::to_string(round), {}, {}}));
    }
  }
  return batch;
}

void BM_BareInsertBatch32(benchmark::State& state) {
  LargeProfile& p = profile();
  Database& db = p.store->database();
  std::uint64_t round = 0;
  for (auto _ : state) {
    // Signing the entries and encoding the rows stay outside the figure; the transaction, the ids
    // and the two inserts per entry are inside.
    state.PauseTiming();
    const std::vector<Entry> batch = next_batch(p, round++);
    std::vector<Bytes> entry_rows;
    std::vector<Bytes> post_rows;
    for (const Entry& e : batch) {
      entry_rows.push_back(to_bytes(e));
      // Supplies post bytes to write without rebuilding anything. It carries the entry's channel,
      // which for a reaction or edit is the target's own, so replacing the target's row leaves it
      // in the same channel.
      Post stand_in;
      stand_in.id = Entry::id(e);
      stand_in.channel_id = e.channel_id;
      stand_in.author = e.author;
      stand_in.text = "New message";
      post_rows.push_back(to_bytes(stand_in));
    }
    state.ResumeTiming();
    auto transaction = check(Transaction::begin(db), "begin");
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const Entry& e = batch[i];
      const Id16 id = Entry::id(e);
      const std::optional<Id16> target = entry_target(e);
      // There is no column list, so the values must follow the table's order: id, server, channel,
      // ts, target, moderator, data.
      auto log = check(db.cached("INSERT INTO log VALUES(?,?,?,?,?,0,?)"), "prepare");
      check(log.bind_blob(1, id), "bind");
      check(bind_id(log, 2, kServer), "bind");
      check(bind_id(log, 3, e.channel_id), "bind");
      check(log.bind_int64(4, e.time), "bind");
      check(target ? log.bind_blob(5, *target) : log.bind_null(5), "bind");
      check(log.bind_blob(6, entry_rows[i]), "bind");
      check(log.execute(), "insert");
      // A message adds a row under its own id, while a reaction or edit overwrites the row of its
      // target. Each entry thus costs one log row and one post row.
      auto posts = check(db.cached("REPLACE INTO posts VALUES(?,?,?,?,0,0,NULL,?,?)"), "prepare");
      check(posts.bind_blob(1, target ? *target : id), "bind");
      check(bind_id(posts, 2, kServer), "bind");
      check(bind_id(posts, 3, e.channel_id), "bind");
      check(posts.bind_int64(4, e.time), "bind");
      check(posts.bind_text(5, "new message"), "bind");
      check(posts.bind_blob(6, post_rows[i]), "bind");
      check(posts.execute(), "insert");
    }
    check(transaction.commit(), "commit");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_ApplyEntriesBatch32(benchmark::State& state) {
  LargeProfile& p = profile();
  // Starts far from the round numbers of the bare inserts, so the texts of the two benchmarks
  // differ.
  std::uint64_t round = 1'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<Entry> batch = next_batch(p, round++);
    state.ResumeTiming();
    // Without this, a run whose entries were all turned down would pass for a fast one.
    // PairReporter leaves out runs marked as errors.
    if (!check(apply_entries(*p.store, batch, p.server, system_clock()), "apply")) {
      state.SkipWithError("nothing applied");
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_BarePage100(benchmark::State& state) {
  LargeProfile& p = profile();
  for (auto _ : state) {
    auto select = check(p.store->database().cached(
                            "SELECT data FROM posts WHERE server=? AND channel=? ORDER BY ts DESC "
                            "LIMIT 100"),
                        "prepare");
    check(bind_id(select, 1, kServer), "bind");
    check(bind_id(select, 2, 1), "bind");
    // Adding up the sizes makes the loop fetch every blob; nothing is decoded, which is the work
    // BM_Page100 has on top.
    std::size_t bytes = 0;
    while (check(select.step(), "step")) bytes += check(select.column_blob(0), "blob").size();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_Page100(benchmark::State& state) {
  LargeProfile& p = profile();
  for (auto _ : state) {
    // The empty string is the search text, so this is a plain page; BM_SearchNoMatch makes the
    // same call with a word.
    auto page = check(channel_posts(*p.store, kServer, 1, "", false, 100), "page");
    if (page.size() != 100) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}

// Moves every channel's read marker to just before its newest kUnreadPerChannel plain posts,
// whatever the benchmarks before have appended.
void leave_unread(LargeProfile& p) {
  Database& db = p.store->database();
  auto transaction = check(Transaction::begin(db), "begin");
  for (std::uint64_t c = 1; c <= kChannels; ++c) {
    // Skipping 50 rows gives the 51st newest post, and its time becomes the marker. Unread means
    // strictly newer, so in channel 1 of the default profile the marker falls on post 99,490 and
    // the 50 posts from 99,500 to 99,990 remain. Posts that share the marker's millisecond count
    // as read.
    auto newest = check(db.prepare("SELECT ts FROM posts WHERE server=? AND channel=? AND "
                                   "deleted=0 AND event IS NULL ORDER BY ts DESC LIMIT 1 OFFSET ?"),
                        "prepare");
    check(bind_id(newest, 1, kServer), "bind");
    check(bind_id(newest, 2, c), "bind");
    check(newest.bind_int64(3, kUnreadPerChannel), "bind");
    // A channel with 50 plain posts or fewer has no such row and keeps the marker it had.
    if (!check(newest.step(), "step")) continue;
    const std::int64_t marker = newest.column_int64(0);
    auto replace = check(db.prepare("REPLACE INTO reads VALUES(?,?,?)"), "prepare");
    check(bind_id(replace, 1, kServer), "bind");
    check(bind_id(replace, 2, c), "bind");
    check(replace.bind_int64(3, marker), "bind");
    check(replace.execute(), "marker");
  }
  check(transaction.commit(), "commit");
}

void BM_UnreadGroupBy(benchmark::State& state) {
  LargeProfile& p = profile();
  // Runs before the loop and so is not timed. Both unread benchmarks do this for themselves, so
  // either can be run alone through a filter.
  leave_unread(p);
  for (auto _ : state) {
    // The left join keeps channels without a marker; coalesce then gives 0, and all their plain
    // posts count as unread.
    auto select = check(p.store->database().cached(
                            "SELECT p.channel,count(*) FROM posts p LEFT JOIN reads r ON "
                            "r.server=p.server AND r.channel=p.channel WHERE p.server=? AND "
                            "p.deleted=0 AND p.event IS NULL AND p.ts>coalesce(r.ts,0) GROUP BY "
                            "p.channel"),
                        "prepare");
    check(bind_id(select, 1, kServer), "bind");
    std::int64_t total = 0;
    while (check(select.step(), "step")) total += select.column_int64(1);
    benchmark::DoNotOptimize(total);
  }
}

void BM_UnreadCounts(benchmark::State& state) {
  LargeProfile& p = profile();
  leave_unread(p);
  for (auto _ : state) {
    auto counts = check(unread_counts(*p.store, kServer), "unread");
    benchmark::DoNotOptimize(counts);
  }
}

void BM_BareChannelScan(benchmark::State& state) {
  LargeProfile& p = profile();
  for (auto _ : state) {
    auto select =
        check(p.store->database().cached("SELECT body FROM posts WHERE server=? AND channel=?"),
              "prepare");
    check(bind_id(select, 1, kServer), "bind");
    check(bind_id(select, 2, 1), "bind");
    std::size_t bytes = 0;
    while (check(select.step(), "step")) bytes += check(select.column_text(0), "text").size();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_SearchNoMatch(benchmark::State& state) {
  LargeProfile& p = profile();
  for (auto _ : state) {
    // The built texts read "Message N about the weekend plans", so the word occurs nowhere in
    // channel 1. With no match the limit of 100 is never reached and cannot end the search early.
    auto page = check(channel_posts(*p.store, kServer, 1, "Quokka", false, 100), "search");
    if (!page.empty()) state.SkipWithError("found something");
  }
}

void BM_LogSummaryRescan(benchmark::State& state) {
  LargeProfile& p = profile();
  for (auto _ : state) {
    // Dropped in every iteration, since the first summary would otherwise serve the following
    // ones.
    p.store->forget_log_summaries(kServer);
    benchmark::DoNotOptimize(check(log_summary(*p.store, kServer, 1), "summary"));
  }
  // The built size of channel 1, shown beside the time. It still holds here, because only
  // BM_LogSummaryAfterAppend, registered last, adds to that channel.
  state.counters["entries"] = static_cast<double>(p.posts / kChannels);
}

void BM_LogSummaryCached(benchmark::State& state) {
  LargeProfile& p = profile();
  // Asked once before timing starts, so that the first timed call does not pay for the full read.
  check(log_summary(*p.store, kServer, 1), "summary");
  for (auto _ : state) {
    benchmark::DoNotOptimize(check(log_summary(*p.store, kServer, 1), "summary"));
  }
}

// The summary asked right after each append to its channel, as the history exchange does; the
// append itself is not timed.
void BM_LogSummaryAfterAppend(benchmark::State& state) {
  LargeProfile& p = profile();
  check(log_summary(*p.store, kServer, 1), "summary");
  std::uint64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Entry entry =
        p.sign(1, EntryBody::Message{"Appended " + std::to_string(round++), {}, {}});
    check(append_entry(*p.store, entry, p.server, std::nullopt, system_clock()), "append");
    state.ResumeTiming();
    benchmark::DoNotOptimize(check(log_summary(*p.store, kServer, 1), "summary"));
  }
}

BENCHMARK(BM_BareInsertBatch32)->Unit(benchmark::kMillisecond);
// main divides by this time as milliseconds to get entries per second, so the unit here and the
// factor 1000 there belong together.
BENCHMARK(BM_ApplyEntriesBatch32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePage100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnreadGroupBy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnreadCounts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareChannelScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogSummaryRescan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogSummaryCached)->Unit(benchmark::kMicrosecond);
// Kept last because it lengthens the log of channel 1, which the benchmarks above read.
BENCHMARK(BM_LogSummaryAfterAppend)->Unit(benchmark::kMillisecond);

// The shared reporter sets everything against the bare inserts; this one keeps the times so
// that each figure can also be set against its own baseline.
class PairReporter : public bench::BaselineReporter {
 public:
  using BaselineReporter::BaselineReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    // The base class still prints its usual table; the loop below only keeps copies.
    BaselineReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Skips failed runs and the aggregate rows that repetitions add. With repetitions under one
      // name, the last run is the one kept.
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
        units[run.benchmark_name()] = benchmark::GetTimeUnitString(run.time_unit);
      }
    }
  }

  void print_pair(const char* name, const char* base, const char* note) const {
    const auto t = times.find(name);
    const auto b = times.find(base);
    // Prints nothing if either side was filtered out or failed. Names must match exactly, so an
    // option that extends a benchmark's name, as UseRealTime does with "/real_time", would
    // silently drop its line.
    if (t == times.end() || b == times.end() || b->second <= 0) return;
    std::printf("  %-26s %10.3f %s, %8.4f x %s%s\n", name, t->second, units.at(name).c_str(),
                t->second / b->second, base, note);
  }

  std::map<std::string, double> times;
  std::map<std::string, std::string> units;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows. A mistyped one ends the run here, before the slow
  // build.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the profile now, so that no benchmark has the build inside its own run.
  const LargeProfile& p = profile();
  std::printf("profile: %llu posts over %llu channels\n", static_cast<unsigned long long>(p.posts),
              static_cast<unsigned long long>(kChannels));
  PairReporter reporter("BM_BareInsertBatch32");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\neach against its own baseline:\n");
  reporter.print_pair("BM_ApplyEntriesBatch32", "BM_BareInsertBatch32", "");
  const auto apply = reporter.times.find("BM_ApplyEntriesBatch32");
  if (apply != reporter.times.end() && apply->second > 0) {
    // A batch of 32 that takes 4 ms gives 32 * 1000 / 4 = 8,000 entries per second.
    std::printf("  %-26s %10.0f entries/s\n", "", kBatch * 1000.0 / apply->second);
  }
  reporter.print_pair("BM_Page100", "BM_BarePage100", "  (goal: under 2 ms)");
  reporter.print_pair("BM_UnreadCounts", "BM_UnreadGroupBy", "  (goal: under 5 ms)");
  reporter.print_pair("BM_SearchNoMatch", "BM_BareChannelScan", "");
  reporter.print_pair("BM_LogSummaryCached", "BM_LogSummaryRescan", "");
  reporter.print_pair("BM_LogSummaryAfterAppend", "BM_LogSummaryRescan", "  (no rescan)");

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, so 102,400 prints as 100.0 MiB. The peak covers the whole
  // process, including the building of the profile.
  std::printf("\npeak memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
