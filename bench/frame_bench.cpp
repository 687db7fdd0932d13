// The window's frame under Mesa's software renderer (SDL's offscreen driver), and what the
// interface's frames cost the device worker.
//
//   BM_EmptyFrame          a frame that draws nothing: the baseline the frames are compared with
//   BM_FirstScreen         the first screen of a new profile; median and 99th percentile
//   BM_Channel1000         the same with 1,000 messages in the open channel
//   BM_WorkerTickIdle      one worker tick, taken by a thread of the benchmark, while the window
//                          is idle: the baseline of the tick delay
//   BM_WorkerTickRendering the same while the interface renders frames nonstop; median and
//                          99th percentile, and the ratio of the median to the idle one
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "baseline_reporter.h"
#include "model/entry.h"
#include "store/channel_log.h"
#include "support/temp_dir.h"
#include "ui/mod/app.h"
#include "ui/mod/window.h"

namespace qv {
namespace {

using SteadyClock = std::chrono::steady_clock;

double idle_tick_median_us = 0;

struct Session {
  test::TempDir dir;
  std::unique_ptr<Window> window;
  std::unique_ptr<App> app;
  bool ready = false;
};

Session& session() {
  static Session* made = [] {
    auto* s = new Session;
    // The software renderer without any display: results do not depend on an X server.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    auto window = Window::open(WindowOptions{});
    if (!window) return s;
    s->window = std::move(*window);
    auto app = App::create(s->window->services(), s->dir.path() / "data", false);
    if (!app) return s;
    s->app = std::move(*app);
    s->ready = true;
    return s;
  }();
  return *made;
}

// Per-iteration times in microseconds as the median and 99th percentile counters.
void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

template <class F>
void time_frames(benchmark::State& state, F&& frame) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    frame();
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  report_percentiles(state, micros);
}

void BM_EmptyFrame(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  time_frames(state, [&] { s.window->frame_with([](FrameContext&) {}); });
}

void BM_FirstScreen(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  time_frames(state, [&] { s.window->frame(s.app); });
}

void BM_Channel1000(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  static const bool filled = [&] {
    s.window->frame(s.app);  // opens the first text channel
    return s.app->client().with_state([&](ClientState& client) {
      Node& node = *client.node;
      if (!s.app->layout.text_channel) return false;
      const SignedPolicy& policy = node.servers().at(s.app->open_server).policy;
      std::vector<Entry> entries;
      for (int i = 0; i < 1000; ++i) {
        entries.push_back(Entry::sign(node.device_key(), policy.policy, *s.app->layout.text_channel,
                                      EntryBody::Message{"message " + std::to_string(i),
                                                         std::nullopt, std::nullopt},
                                      node.clock(), node.random()));
      }
      return apply_entries(node.store(), entries, policy, node.clock()).has_value();
    });
  }();
  if (!filled) return state.SkipWithError("could not fill the channel");
  time_frames(state, [&] { s.window->frame(s.app); });
}

// Worker ticks taken on a thread of their own for the run of the benchmark loop, whose body
// `main` runs on the main thread meanwhile.
template <class F>
std::vector<double> tick_while(benchmark::State& state, F&& main) {
  Session& s = session();
  std::vector<double> micros;
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) {
      const auto start = SteadyClock::now();
      s.app->client().worker_tick();
      micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (auto _ : state) main();
  stop = true;
  ticker.join();
  return micros;
}

void BM_WorkerTickIdle(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  auto micros = tick_while(state, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  report_percentiles(state, micros);
  if (!micros.empty()) idle_tick_median_us = micros[micros.size() / 2];
}

void BM_WorkerTickRendering(benchmark::State& state) {
  Session& s = session();
  if (!s.ready) return state.SkipWithError("no window");
  auto micros = tick_while(state, [&] { s.window->frame(s.app); });
  report_percentiles(state, micros);
  if (!micros.empty() && idle_tick_median_us > 0) {
    state.counters["vs_idle"] = micros[micros.size() / 2] / idle_tick_median_us;
  }
}

BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FirstScreen)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Channel1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WorkerTickIdle)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_WorkerTickRendering)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  const int code = qv::bench::run_with_baseline(argc, argv, "BM_EmptyFrame/real_time");
  // The window and the profile go before the process does, so the profile's lock is freed
  // cleanly and the renderer shuts down in order.
  auto& s = qv::session();
  s.app.reset();
  s.window.reset();
  return code;
}
