// A console reporter that keeps each run's rate ("Test/target" names) so
// that, after the runs, one target's rates can be printed as a share of
// another's: speed targets are ratios against a baseline measured in the same
// run, never bare times.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      for (const char* counter : {"bytes_per_second", "items_per_second"}) {
        auto it = run.counters.find(counter);
        if (it != run.counters.end()) rates_[run.run_name.function_name] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // One line per test that both targets ran: `subject`'s rate over
  // `baseline`'s (above 1: the subject is faster).
  void PrintRatios(const std::vector<std::string>& tests, const std::string& subject,
                   const std::string& baseline) const {
    std::printf("\n%s, as a share of %s:\n", subject.c_str(), baseline.c_str());
    for (const std::string& test : tests) {
      auto s = rates_.find(test + "/" + subject);
      auto b = rates_.find(test + "/" + baseline);
      if (s == rates_.end() || b == rates_.end() || b->second == 0) {
        std::printf("  %-24s not measured\n", test.c_str());
        continue;
      }
      std::printf("  %-24s ratio %.3g\n", test.c_str(), s->second / b->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace bench
