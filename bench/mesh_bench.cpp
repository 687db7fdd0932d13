// A server's mesh at growing size: harness devices in one process on loopback, the system
// clock, an owner and N-1 members joining with one invitation, the benchmark's thread ticking
// every node in turn.
//
//   BM_Mesh/N   for N = 8, 16, 32, 64 (up to QV_MESH_BENCH_MAX_DEVICES, default 16, since
//               32 and 64 devices take minutes), one run each:
//     joined_s          join_with_invite on every member until every device knows all members
//     join_retries      joins that ended without the server and were started again
//     mesh_s            the same until every device is linked to every other one
//     doubled_links     link records beyond one per pair once the mesh has settled
//     post_median_ms    a post until every device holds it, median of 10 (the iteration time)
//     sends_per_post    ChannelPackets that arrived at the transports per post, over all
//                       devices; 2(N-1) at most
//     cpu_per_post_ms   process CPU per post per device over a burst of posts, less the CPU
//                       the same devices spend idle over as long
//     peak_rss_mb       the process's peak resident memory so far
//   Each figure is also given as a ratio to N = 8 of the same run (the *_x8 counters), and the
//   reporter prints the post medians as ratios to N = 8.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "baseline_reporter.h"
#include "store/channel_log.h"
#include "store/post_queries.h"
#include "support/device_mesh.h"

namespace qv {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kTimedPosts = 10;
constexpr int kBurstPosts = 100;
constexpr long kDefaultMaxDevices = 16;

long max_devices() {
  const char* set = std::getenv("QV_MESH_BENCH_MAX_DEVICES");
  return set ? std::strtol(set, nullptr, 10) : kDefaultMaxDevices;
}

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// The figures of N = 8, which every larger N is set against.
std::map<std::string, double>& baseline() {
  static std::map<std::string, double> figures;
  return figures;
}

// Posts `text` from `author`; the new post's identifier, or none when it was refused.
std::optional<Id16> post_from(test::DeviceMesh& mesh, test::TestDevice& author,
                              const std::string& text) {
  if (!author.node().submit_post(mesh.server(), mesh.general(),
                                 EntryBody::Message{text, std::nullopt, std::nullopt})) {
    return std::nullopt;
  }
  auto stored =
      channel_posts(author.node().store(), mesh.server(), mesh.general(), text, false, 100);
  if (!stored) return std::nullopt;
  for (const Post& found : *stored) {
    if (found.text == text) return found.id;
  }
  return std::nullopt;
}

// Ticks until every device holds every post of `ids`.
bool until_everywhere(test::DeviceMesh& mesh, const std::vector<Id16>& ids) {
  std::set<std::pair<std::size_t, Id16>> missing;
  for (std::size_t i = 0; i < mesh.size(); ++i) {
    for (const Id16& id : ids) missing.insert({i, id});
  }
  return mesh.run(
      [&] {
        for (auto it = missing.begin(); it != missing.end();) {
          auto found = post(mesh.device(it->first).node().store(), mesh.server(), it->second);
          it = found && *found ? missing.erase(it) : std::next(it);
        }
        return missing.empty();
      },
      std::chrono::seconds(60));
}

void BM_Mesh(benchmark::State& state) {
  const auto devices = static_cast<std::size_t>(state.range(0));
  if (static_cast<long>(devices) > max_devices()) {
    state.SkipWithError("above QV_MESH_BENCH_MAX_DEVICES");
    for (auto _ : state) {
    }
    return;
  }
  std::map<std::string, double> figures;
  for (auto _ : state) {
    auto opened = test::DeviceMesh::open(devices);
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      return;
    }
    test::DeviceMesh& mesh = **opened;

    const auto start = SteadyClock::now();
    if (!mesh.join()) {
      state.SkipWithError("join refused");
      return;
    }
    const auto deadline = std::chrono::seconds(30 + 4 * devices);
    std::size_t retried = 0;
    if (!mesh.run(
            [&] {
              retried += mesh.retry_failed_joins();
              return mesh.all_joined();
            },
            deadline)) {
      std::size_t holding = 0;
      for (std::size_t d = 0; d < devices; ++d) {
        holding += mesh.device(d).node().servers().count(mesh.server());
      }
      const std::string why = "joins did not complete: " + std::to_string(holding) + " of " +
                              std::to_string(devices) + " devices hold the server";
      state.SkipWithError(why.c_str());
      return;
    }
    figures["joined_s"] = seconds_since(start);
    figures["join_retries"] = static_cast<double>(retried);
    for (const auto& [notice, count] : mesh.join_failures()) {
      std::printf("N = %zu: %zu failed joins with \"%s\"\n", devices, count, notice.c_str());
    }
    if (!mesh.run([&] { return mesh.full_mesh(); }, deadline)) {
      state.SkipWithError("the mesh did not form");
      return;
    }
    figures["mesh_s"] = seconds_since(start);
    // Settled: no doubled link left, or none going within 10 s.
    mesh.run([&] { return mesh.doubled_links() == 0; }, std::chrono::seconds(10));
    figures["doubled_links"] = static_cast<double>(mesh.doubled_links());

    std::vector<double> post_ms;
    double sends = 0;
    for (int i = 0; i < kTimedPosts; ++i) {
      test::TestDevice& author = mesh.device(1 + static_cast<std::size_t>(i) % (devices - 1));
      const auto posted = SteadyClock::now();
      const std::optional<Id16> id = post_from(mesh, author, "timed " + std::to_string(i));
      if (!id || !until_everywhere(mesh, {*id})) {
        state.SkipWithError("a post did not reach everyone");
        return;
      }
      post_ms.push_back(seconds_since(posted) * 1e3);
      // What is still being relayed arrives and is counted.
      mesh.run([] { return false; }, std::chrono::milliseconds(100));
      for (std::size_t d = 0; d < devices; ++d) {
        sends += static_cast<double>(mesh.device(d).channel_packets_received(*id));
      }
    }
    figures["post_median_ms"] = median(post_ms);
    figures["sends_per_post"] = sends / kTimedPosts;

    const double burst_cpu_start = process_cpu_seconds();
    const auto burst_start = SteadyClock::now();
    std::vector<Id16> burst;
    for (int i = 0; i < kBurstPosts; ++i) {
      test::TestDevice& author = mesh.device(static_cast<std::size_t>(i) % devices);
      if (auto id = post_from(mesh, author, "burst " + std::to_string(i))) burst.push_back(*id);
    }
    if (burst.size() != kBurstPosts || !until_everywhere(mesh, burst)) {
      state.SkipWithError("the burst did not reach everyone");
      return;
    }
    const double burst_cpu = process_cpu_seconds() - burst_cpu_start;
    const auto burst_wall = SteadyClock::now() - burst_start;
    const double idle_cpu_start = process_cpu_seconds();
    mesh.run([] { return false; },
             std::chrono::duration_cast<std::chrono::milliseconds>(burst_wall));
    const double idle_cpu = process_cpu_seconds() - idle_cpu_start;
    figures["cpu_per_post_ms"] = std::max(0.0, burst_cpu - idle_cpu) * 1e3 /
                                 (kBurstPosts * static_cast<double>(devices));
    figures["peak_rss_mb"] = peak_rss_mb();

    state.SetIterationTime(figures["post_median_ms"] / 1e3);
  }
  if (devices == 8) baseline() = figures;
  for (const auto& [name, value] : figures) {
    state.counters[name] = value;
    const auto base = baseline().find(name);
    if (base != baseline().end() && base->second > 0) {
      state.counters[name + "_x8"] = value / base->second;
    }
  }
}

BENCHMARK(BM_Mesh)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  return qv::bench::run_with_baseline(argc, argv, "BM_Mesh/8/iterations:1/manual_time");
}
