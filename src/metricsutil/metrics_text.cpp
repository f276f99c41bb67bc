/*
 * Renders metric snapshots as text by visiting the variant with a function object that has an
 * overload for each kind. The registry form collects snapshots of its meters and timers and passes
 * them to the sorting form, which writes them one by one through WriteMetric. Output is appended
 * to the caller's string, and what it held before stays.
 */
#include "metricsutil/metrics_text.h"

#include <algorithm>

#include "base/format.h"
#include "metricsutil/metrics.h"

namespace metricsutil {
namespace {

constexpr double kNanosPerMilli = 1e6;

double Ms(double nanos) { return nanos / kNanosPerMilli; }

// Shared by histograms and timers, and it scales to milliseconds for both. A histogram's own line
// prints its mean unscaled, so a mean of 2500000.00 can stand above a median of 2.50ms.
void AppendSpread(const Distribution& d, std::string& out) {
  const auto& p = d.percentiles;
  out += base::Format("  min=%.2fms median=%.2fms max=%.2fms\n", Ms(static_cast<double>(d.min)), Ms(p[0]),
                      Ms(static_cast<double>(d.max)));
  out += base::Format("  %%iles (ms): 75=%.2f 95=%.2f 99=%.2f 99.9=%.2f\n", Ms(p[1]), Ms(p[2]), Ms(p[3]), Ms(p[4]));
}

void RatesLine(const Rates& r, std::string& out) {
  out += base::Format("  rates: 1m=%.2f 5m=%.2f 15m=%.2f mean=%.2f\n", r.rate1, r.rate5, r.rate15, r.rateMean);
}

// Holds references, so it must not outlive the visit. std::visit needs a call for each alternative
// of Metric: a new kind does not compile until it has an overload here.
struct Writer {
  const std::string& name;
  std::string& out;

  void operator()(const CounterSnapshot& c) const {
    out += base::Format("counter %s\n  count: %9d\n", name, c.count);
  }
  void operator()(const GaugeSnapshot& g) const { out += base::Format("gauge %s\n  value: %9d\n", name, g.value); }
  void operator()(const GaugeFloat64Snapshot& g) const {
    out += base::Format("gauge %s\n  value: %f\n", name, g.value);
  }
  void operator()(const HealthcheckSnapshot& h) const {
    // The check runs at this point, on each write. Calling an empty std::function would throw, so
    // an unset check reads as no error.
    const base::Error err = h.check ? h.check() : base::Error();
    out += base::Format("healthcheck %s\n  error: %s\n", name, err ? err.Message() : std::string("<nil>"));
  }
  void operator()(const HistogramSnapshot& h) const {
    const Distribution& d = h.samples;
    out += base::Format("histogram %s\n  count=%d, mean=%.2f, stddef=%.2f\n", name, d.count, d.mean, d.stdDev);
    AppendSpread(d, out);
  }
  void operator()(const MeterSnapshot& m) const {
    out += base::Format("meter %s\n  count: %d\n", name, m.count);
    RatesLine(m.rates, out);
  }
  void operator()(const TimerSnapshot& t) const {
    const Distribution& d = t.samples;
    out += base::Format("timer %s\n  count=%d, mean=%.2fms, stddev=%.2fms\n", name, d.count, Ms(d.mean),
                        Ms(d.stdDev));
    AppendSpread(d, out);
    RatesLine(t.rates, out);
  }
};

}  // namespace

void WriteMetric(const std::string& name, const Metric& metric, std::string& out) {
  std::visit(Writer{name, out}, metric);
}

void WriteMetrics(std::vector<std::pair<std::string, Metric>> metrics, std::string& out) {
  // Compares bytes, so "B" comes before "a". Being stable, it keeps equal names in the order they
  // were gathered.
  std::stable_sort(metrics.begin(), metrics.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, metric] : metrics) WriteMetric(name, metric, out);
}

void WriteMetrics(const Registry& registry, std::string& out) {
  // A list of pairs and not a map, because a meter and a timer may share a name; the meter is then
  // written first.
  std::vector<std::pair<std::string, Metric>> metrics;
  registry.EachMeter([&](const std::string& name, const Meter& m) { metrics.emplace_back(name, m.Snapshot()); });
  registry.EachTimer([&](const std::string& name, const Timer& t) { metrics.emplace_back(name, t.Snapshot()); });
  WriteMetrics(std::move(metrics), out);
}

}  // namespace metricsutil
