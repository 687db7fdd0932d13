// A console reporter that also prints, at the end, each benchmark's time per iteration as a
// ratio to a named baseline benchmark of the same run, so the figures survive a noisy machine.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace qv::bench {

class BaselineReporter : public benchmark::ConsoleReporter {
 public:
  explicit BaselineReporter(std::string baseline) : baseline_(std::move(baseline)) {}

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  std::string baseline_;
  std::vector<std::pair<std::string, double>> times_;  // name, ns per iteration
};

// A console reporter that keeps each benchmark's CPU time per iteration (in its own unit), so
// that Finalize can set our code beside the bare library call it wraps.
class CpuTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
  }

 protected:
  // The CPU times of `ours` and `bare`, when both ran and the bare one took any time.
  std::optional<std::pair<double, double>> cpu_pair(const std::string& ours,
                                                    const std::string& bare) const {
    const auto a = cpu_.find(ours);
    const auto b = cpu_.find(bare);
    if (a == cpu_.end() || b == cpu_.end() || b->second <= 0) return std::nullopt;
    return std::pair{a->second, b->second};
  }

 private:
  std::map<std::string, double> cpu_;
};

// Runs every registered benchmark with the reporter; returns the process exit code.
int run_with_baseline(int argc, char** argv, const std::string& baseline);

}  // namespace qv::bench
