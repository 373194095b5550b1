// A console reporter that also remembers each benchmark's time per iteration, so that a
// benchmark program can print its figures as ratios against references of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace velmora::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0 && run.run_type == Run::RT_Iteration) {
        seconds_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of a benchmark, or 0 when it did not run.
  double Seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

  // How many times faster `ours` is than `reference`.
  double Speedup(const std::string& ours, const std::string& reference) const {
    double a = Seconds(ours), b = Seconds(reference);
    return a > 0 ? b / a : 0;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace velmora::bench
