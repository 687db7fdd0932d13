/*
 * Passes runs through to the console while keeping each one's time, then prints every other time
 * divided by the baseline's.
 */
#include "baseline_reporter.h"

#include <cstdio>

namespace qv::bench {

void BaselineReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Aggregates such as a mean or median are left out, so only measured runs enter the ratios.
    if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
    times_.emplace_back(run.benchmark_name(), run.GetAdjustedRealTime());
  }
}

void BaselineReporter::Finalize() {
  ConsoleReporter::Finalize();
  double base = 0;
  for (const auto& [name, time] : times_) {
    // With repetitions a name occurs more than once; the last time wins.
    if (name == baseline_) base = time;
  }
  // Stays 0 when the baseline was filtered out or failed.
  if (base <= 0) {
    std::printf("baseline %s did not run\n", baseline_.c_str());
    return;
  }
  std::printf("\nratio to %s (time per iteration; 1.0 = as fast as the baseline):\n",
              baseline_.c_str());
  for (const auto& [name, time] : times_) {
    if (name != baseline_) std::printf("  %-40s %8.2f\n", name.c_str(), time / base);
  }
}

int run_with_baseline(int argc, char** argv, const std::string& baseline) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BaselineReporter reporter(baseline);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace qv::bench
