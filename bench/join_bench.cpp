// Joining a server on loopback: from join_with_invite until the joiner holds the owner's
// verified policy, each join a fresh profile against the same owner.
//
//   BM_JoinHandshake  join_with_invite until the joiner's node has the link (the QUIC
//                     handshake with the first frame); the baseline
//   BM_Join           join_with_invite until the joiner holds the verified policy
//
// Both run 20 joins and report each join's wall time as the iteration time, with the median
// as a counter. BM_Join also shows the median time until its link was up and that time's share
// of the median join; the reporter's ratio BM_Join / BM_JoinHandshake says the same across the
// two runs. Profile creation is outside the timed part.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "baseline_reporter.h"
#include "support/test_device.h"

namespace qv {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kJoins = 20;

struct Owner {
  std::unique_ptr<test::TestDevice> device;
  std::uint64_t server = 0;
  std::string code;
};

Owner& owner() {
  static Owner* made = [] {
    auto* o = new Owner;
    o->device = std::move(*test::TestDevice::open());
    o->server = o->device->create_server("Bench");
    (void)o->device->node().create_invite(o->server, 100, 1);
    o->code = o->device->node().last_created_invite()->code;
    return o;
  }();
  return *made;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Ticks both devices until `done`; the ticks are what the worker would do, without its sleep.
// `linked` gets the instant the joiner's node first held the link.
template <typename Done>
bool tick_until(test::TestDevice& joiner, Done done, SteadyClock::time_point& linked) {
  const auto end = SteadyClock::now() + std::chrono::seconds(10);
  linked = {};
  while (!done()) {
    owner().device->step();
    joiner.step();
    if (linked == SteadyClock::time_point{} && !joiner.node().links().empty()) {
      linked = SteadyClock::now();
    }
    if (SteadyClock::now() > end) return false;
    std::this_thread::yield();
  }
  if (linked == SteadyClock::time_point{}) linked = SteadyClock::now();
  return true;
}

void run_joins(benchmark::State& state, bool until_policy) {
  Owner& o = owner();
  std::vector<double> times;
  std::vector<double> handshakes;
  for (auto _ : state) {
    auto opened = test::TestDevice::open();
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      return;
    }
    test::TestDevice& joiner = **opened;
    const auto start = SteadyClock::now();
    if (!joiner.node().join_with_invite(o.code)) {
      state.SkipWithError("join refused");
      return;
    }
    SteadyClock::time_point linked;
    const bool done = tick_until(
        joiner,
        [&] {
          return until_policy ? joiner.node().servers().count(o.server) != 0
                              : !joiner.node().links().empty();
        },
        linked);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (!done) {
      state.SkipWithError("join did not complete");
      return;
    }
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1e3);
    handshakes.push_back(std::chrono::duration<double, std::milli>(linked - start).count());
    // The owner forgets the joiner again, so every join admits a new member of the same size.
    for (int i = 0; i < 5; ++i) o.device->step();
    if (o.device->node().servers().at(o.server).is_member(joiner.key())) {
      (void)o.device->node().change_server(
          o.server, PolicyAction{PolicyAction::RemoveMember{joiner.key(), false}});
    }
    opened->reset();
    for (int i = 0; i < 5; ++i) o.device->step();
  }
  state.counters["median_ms"] = median(times);
  if (until_policy) {
    state.counters["handshake_median_ms"] = median(handshakes);
    state.counters["handshake_share"] = median(handshakes) / median(times);
  }
}

void BM_JoinHandshake(benchmark::State& state) { run_joins(state, false); }
void BM_Join(benchmark::State& state) { run_joins(state, true); }

BENCHMARK(BM_JoinHandshake)->Iterations(kJoins)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Join)->Iterations(kJoins)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  return qv::bench::run_with_baseline(argc, argv,
                                      "BM_JoinHandshake/iterations:20/manual_time");
}
