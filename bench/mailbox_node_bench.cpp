// Posts through the mailbox between real devices: their lanes speak HTTPS to a test mailbox
// service on 127.0.0.1, and the benchmark's thread ticks the nodes. A device that is not
// ticked is offline: no link to it can be confirmed.
//
//   BM_DirectDelivery   submit_post on the owner until the entry is in a linked member's
//                       store (median of 20): the baseline
//   BM_MailboxDelivery  submit_post on the owner while the member is offline, until the
//                       entry is in the member's store once it comes online (median of 20)
//   BM_ApplyLocally     apply_entries of 1,000 entries into a fresh profile
//   BM_MailboxCatchUp   a device that was away takes in the same 1,000 entries from the
//                       mailbox alone; envelopes per second and the ratio to applying them
#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "baseline_reporter.h"
#include "store/channel_log.h"
#include "store/post_queries.h"
#include "store/servers.h"
#include "support/temp_dir.h"
#include "support/test_device.h"
#include "support/test_mailbox.h"
#include "support/test_tls.h"

namespace qv {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Both rates count this many entries per iteration, so prepare() must yield exactly this number or
// fail.
constexpr std::size_t kCatchUpEntries = 1'000;
// The count becomes part of the benchmark's reported name, so the baseline name passed in main has
// to change along with it.
constexpr int kLatencyRuns = 20;

// Written by BM_ApplyLocally and read by BM_MailboxCatchUp, so the first has to run earlier in the
// same process. It stays 0 when that benchmark was filtered out or stopped early, and the ratio is
// then left out.
double local_entries_per_second = 0;

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

EntryBody message(std::string text) {
  return EntryBody::Message{std::move(text), std::nullopt, std::nullopt};
}

// The service and an owner with one member; the member is linked only when asked.
struct Crew {
  // Declared before the mailbox, which is constructed from it. The devices come after both and so
  // are destroyed first, while the service still exists.
  test::TestTls tls = test::TestTls::make();
  test::TestMailbox mailbox{system_clock(), tls};
  std::unique_ptr<test::TestDevice> owner;
  std::unique_ptr<test::TestDevice> member;
  std::uint64_t server = 0;
  std::uint64_t general = 0;

  // Null when the device could not be opened; callers have to check.
  std::unique_ptr<test::TestDevice> device() {
    test::TestDeviceOptions options;
    options.mailbox_base_url = mailbox.base_url();
    options.mailbox_ca_pem = tls.ca_pem();
    auto opened = test::TestDevice::open(std::move(options));
    return opened ? std::move(*opened) : nullptr;
  }

  // Only the owner is ticked in here, through route_is, so the member is admitted but stays
  // offline. The final wait makes sure the owner already routes the channel through the mailbox
  // before anything is posted.
  bool open() {
    owner = device();
    member = device();
    if (!owner || !member) return false;
    server = owner->create_server("Bench");
    for (const ChannelRecord& record : owner->node().servers().at(server).policy.channels) {
      if (record.channel.name == "general") general = record.channel.id;
    }
    owner->admit(*member, server);
    return route_is(DeliveryRoute::MailboxOnly);
  }

  // Waits for the route instead of just asking for it: the owner is stepped until the route
  // matches, and false means it did not within 20 seconds.
  bool route_is(DeliveryRoute route) {
    return tick_until({owner.get()}, [&] {
      return owner->node().channel_delivery_route(server, general) == route;
    });
  }

  // Steps just the listed devices, on the calling thread; leaving one out keeps it offline. `done`
  // is tested before the first step, so a condition that already holds costs no tick. The deadline
  // is looked at after a whole round, so a slow step can overrun it.
  template <typename Done>
  bool tick_until(std::initializer_list<test::TestDevice*> devices, Done done,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = SteadyClock::now() + limit;
    while (!done()) {
      for (test::TestDevice* device : devices) device->step();
      if (SteadyClock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }

  bool holds(test::TestDevice& device, const Id16& id) {
    // A failed lookup counts as not held, so a store error shows up as a timeout in the waiting
    // loop.
    auto held = has_log_entry(device.node().store(), id);
    return held && *held;
  }
};

// Sorts the caller's vector in place. For an even count it takes the upper of the two middle
// values: of 20 samples, index 10, the eleventh smallest.
void report_median(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) state.counters["median_us"] = micros[micros.size() / 2];
}

void BM_DirectDelivery(benchmark::State& state) {
  Crew crew;
  if (!crew.open()) return state.SkipWithError("no mailbox");
  crew.member->dial(*crew.owner, crew.server);
  if (!crew.tick_until({crew.owner.get(), crew.member.get()},
                       [&] { return crew.owner->linked_to(*crew.member, crew.server); }) ||
      !crew.route_is(DeliveryRoute::Direct)) {
    return state.SkipWithError("no link");
  }
  std::vector<double> micros;
  int n = 0;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    auto sent = crew.owner->node().submit_post(crew.server, crew.general,
                                               message("direct " + std::to_string(n++)));
    if (!sent) return state.SkipWithError("post refused");
    if (!crew.tick_until({crew.owner.get(), crew.member.get()},
                         [&] { return crew.holds(*crew.member, *sent); })) {
      return state.SkipWithError("post lost");
    }
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  report_median(state, micros);
}

void BM_MailboxDelivery(benchmark::State& state) {
  Crew crew;
  if (!crew.open()) return state.SkipWithError("no mailbox");
  std::vector<double> micros;
  int n = 0;
  for (auto _ : state) {
    // The member was away; starting again, it fetches on its first tick.
    state.PauseTiming();
    if (!crew.member->restart() || !crew.route_is(DeliveryRoute::MailboxOnly)) {
      return state.SkipWithError("mailbox not ready");
    }
    state.ResumeTiming();
    const auto start = SteadyClock::now();
    auto sent = crew.owner->node().submit_post(crew.server, crew.general,
                                               message("stored " + std::to_string(n++)));
    if (!sent) return state.SkipWithError("post refused");
    // The two are ticked in turn, never together: the owner alone until its own store has the
    // entry, then the member alone until it has fetched it. With no moment when both are online,
    // the entry can't take a direct link.
    if (!crew.tick_until({crew.owner.get()}, [&] { return crew.holds(*crew.owner, *sent); }) ||
        !crew.tick_until({crew.member.get()}, [&] { return crew.holds(*crew.member, *sent); })) {
      return state.SkipWithError("post lost");
    }
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  report_median(state, micros);
}

// An owner whose 1,000 posts went through the mailbox, and the entries as signed.
struct CatchUp {
  Crew crew;
  std::vector<Entry> entries;
  Id16 last{};  // the last one posted, and so the last in the box

  bool prepare() {
    if (!crew.open()) return false;
    Node& owner = crew.owner->node();
    std::deque<Id16> out;
    for (std::size_t i = 0; i < kCatchUpEntries; ++i) {
      // The send lane holds 32 jobs: keep fewer than that out.
      while (out.size() >= 24) {
        crew.owner->step();
        while (!out.empty() && !owner.mailbox_send_pending(out.front())) out.pop_front();
        if (!owner.mailbox_ready(crew.server, crew.general)) return false;
      }
      auto sent = owner.submit_post(crew.server, crew.general,
                                    message("catch up " + std::to_string(i)));
      if (!sent) return false;
      out.push_back(*sent);
      last = *sent;
    }
    // Up to 24 sends can still be pending after the last post. They have to drain here, because
    // later benchmarks take the entries from the mailbox without ticking the owner.
    if (!crew.tick_until({crew.owner.get()}, [&] {
          return std::none_of(out.begin(), out.end(),
                              [&](const Id16& id) { return owner.mailbox_send_pending(id); });
        })) {
      return false;
    }
    auto page = channel_posts(owner.store(), crew.server, crew.general, "", false,
                              kCatchUpEntries);
    if (!page) return false;
    for (const Post& post : *page) {
      auto logged = log_entry(owner.store(), crew.server, post.id);
      if (!logged || !*logged) return false;
      entries.push_back(**logged);
    }
    return entries.size() == kCatchUpEntries;
  }
};

// Built on first use and shared by both catch-up benchmarks, so the posting is done once and
// before their timed loops. A failure is remembered too: clearing the entries keeps a partial set
// from passing as complete, and callers test for empty.
CatchUp& catch_up() {
  static CatchUp* prepared = [] {
    auto* made = new CatchUp;
    if (!made->prepare()) made->entries.clear();
    return made;
  }();
  return *prepared;
}

void BM_ApplyLocally(benchmark::State& state) {
  CatchUp& prepared = catch_up();
  if (prepared.entries.empty()) return state.SkipWithError("posts not sent");
  const SignedPolicy policy = prepared.crew.owner->node().servers().at(prepared.crew.server).policy;
  Clock& clock = prepared.crew.owner->node().clock();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new folder each time, so no entry is already present. The store is declared after it and
    // therefore closes before the folder object goes.
    test::TempDir folder;
    auto store = Store::open(folder.path());
    if (!store || !save_server(*store, policy, std::nullopt, false, clock)) {
      return state.SkipWithError("no store");
    }
    state.ResumeTiming();
    const auto start = SteadyClock::now();
    if (!apply_entries(*store, prepared.entries, policy, clock)) {
      return state.SkipWithError("apply failed");
    }
    // This total feeds the rate and stops before the store and folder are torn down, which the
    // benchmark's own timer still includes.
    total += seconds_since(start);
  }
  local_entries_per_second = static_cast<double>(kCatchUpEntries * state.iterations()) / total;
  state.counters["entries/s"] = local_entries_per_second;
}

void BM_MailboxCatchUp(benchmark::State& state) {
  CatchUp& prepared = catch_up();
  if (prepared.entries.empty()) return state.SkipWithError("posts not sent");
  Crew& crew = prepared.crew;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = crew.device();
    if (!fresh) return state.SkipWithError("no device");
    crew.owner->admit(*fresh, crew.server);
    state.ResumeTiming();
    const auto start = SteadyClock::now();
    // Only the new device is ticked, so the owner is offline and can't serve the entries over a
    // link.
    const bool caught_up = crew.tick_until(
        {fresh.get()}, [&] { return crew.holds(*fresh, prepared.last); },
        std::chrono::seconds(120));
    total += seconds_since(start);
    if (!caught_up) return state.SkipWithError("catch-up stalled");
    // Holding the last entry doesn't prove the earlier ones arrived, so each is looked up, after
    // the total was taken.
    for (const Entry& entry : prepared.entries) {
      if (!crew.holds(*fresh, Entry::id(entry))) return state.SkipWithError("entry missing");
    }
  }
  const double rate = static_cast<double>(kCatchUpEntries * state.iterations()) / total;
  state.counters["envelopes/s"] = rate;
  // A share of local speed: 2,000 entries in 4 s is 500 per second, which against 5,000 applied
  // locally gives 0.1.
  if (local_entries_per_second > 0) state.counters["vs_local"] = rate / local_entries_per_second;
}

// Real time, since waiting for other threads and the network uses little of this thread's CPU
// time.
BENCHMARK(BM_DirectDelivery)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(kLatencyRuns);
BENCHMARK(BM_MailboxDelivery)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(kLatencyRuns);
BENCHMARK(BM_ApplyLocally)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MailboxCatchUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  return qv::bench::run_with_baseline(argc, argv, "BM_DirectDelivery/iterations:20/real_time");
}
