// The text form of metrics for the drive's metrics file: one block of lines
// per metric, by kind, each line ending in a line feed. Durations are kept in
// nanoseconds and printed in milliseconds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace metricsutil {

class Registry;

struct CounterSnapshot {
  int64_t count = 0;
};
struct GaugeSnapshot {
  int64_t value = 0;
};
struct GaugeFloat64Snapshot {
  double value = 0;
};
// Run when written.
struct HealthcheckSnapshot {
  std::function<base::Error()> check;
};
// Events per second.
struct Rates {
  double rate1 = 0, rate5 = 0, rate15 = 0, rateMean = 0;
};
// The samples' moments and their 0.5, 0.75, 0.95, 0.99 and 0.999 percentiles.
struct Distribution {
  int64_t count = 0;
  double mean = 0, stdDev = 0;
  int64_t min = 0, max = 0;
  std::array<double, 5> percentiles{};
};
struct HistogramSnapshot {
  Distribution samples;
};
struct MeterSnapshot {
  int64_t count = 0;
  Rates rates;
};
struct TimerSnapshot {
  Distribution samples;  // nanoseconds
  Rates rates;
};

using Metric = std::variant<CounterSnapshot, GaugeSnapshot, GaugeFloat64Snapshot, HealthcheckSnapshot,
                            HistogramSnapshot, MeterSnapshot, TimerSnapshot>;

// The lines of one metric, appended to `out`.
void WriteMetric(const std::string& name, const Metric& metric, std::string& out);

// Every metric of the registry, in ascending name order whatever the kind.
void WriteMetrics(const Registry& registry, std::string& out);

// The same for pairs gathered elsewhere; sorts them first.
void WriteMetrics(std::vector<std::pair<std::string, Metric>> metrics, std::string& out);

}  // namespace metricsutil
