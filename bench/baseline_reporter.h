// A console reporter that also prints, at the end, each benchmark's time per iteration as a
// ratio to a named baseline benchmark of the same run, so the figures survive a noisy machine.
#pragma once

#include <map>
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

// Runs every registered benchmark with the reporter; returns the process exit code.
int run_with_baseline(int argc, char** argv, const std::string& baseline);

}  // namespace qv::bench
