/*
 * Pins the text form of metrics: the exact lines of each kind, the order of names, and the whole
 * path from a registry to the text. The last test runs on a fake clock, so its rates are exact and
 * need no waiting.
 */
#include "metricsutil/metrics_text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "metricsutil/metrics.h"

namespace metricsutil {
namespace {

// The spread of samples 1, 2, 3 and 4 ms, in nanoseconds: mean 2.5 ms, deviation sqrt(1.25) ms.
// Written out by hand so that the golden lines don't depend on the code that computes a spread.
Distribution Fixed() {
  Distribution d;
  d.count = 4;
  d.mean = 2'500'000;
  d.stdDev = 1'118'034;
  d.min = 1'000'000;
  d.max = 4'000'000;
  d.percentiles = {2'500'000, 3'750'000, 4'000'000, 4'000'000, 4'000'000};
  return d;
}

TEST(MetricsTextTest, OneGoldenPerKind) {
  struct Case {
    const char* name;
    Metric metric;
    const char* want;
  };
  // The counter and gauge pad to nine places, so both 42 and -7 get seven spaces beyond the one in
  // the format. The rate 0.125 lies exactly between two printed values and is expected as 0.12.
  const Case cases[] = {
      {"c", CounterSnapshot{42}, "counter c\n  count:        42\n"},
      {"g", GaugeSnapshot{-7}, "gauge g\n  value:        -7\n"},
      {"f", GaugeFloat64Snapshot{1.5}, "gauge f\n  value: 1.500000\n"},
      {"ok", HealthcheckSnapshot{[] { return base::Error(); }}, "healthcheck ok\n  error: <nil>\n"},
      {"bad", HealthcheckSnapshot{[] { return base::NewError("disk full"); }}, "healthcheck bad\n  error: disk full\n"},
      {"h", HistogramSnapshot{Fixed()},
       "histogram h\n"
       "  count=4, mean=2500000.00, stddef=1118034.00\n"
       "  min=1.00ms median=2.50ms max=4.00ms\n"
       "  %iles (ms): 75=3.75 95=4.00 99=4.00 99.9=4.00\n"},
      {"m", MeterSnapshot{9, {1.25, 0.5, 0.125, 3}},
       "meter m\n"
       "  count: 9\n"
       "  rates: 1m=1.25 5m=0.50 15m=0.12 mean=3.00\n"},
      {"t", TimerSnapshot{Fixed(), {1, 2, 3, 4}},
       "timer t\n"
       "  count=4, mean=2.50ms, stddev=1.12ms\n"
       "  min=1.00ms median=2.50ms max=4.00ms\n"
       "  %iles (ms): 75=3.75 95=4.00 99=4.00 99.9=4.00\n"
       "  rates: 1m=1.00 5m=2.00 15m=3.00 mean=4.00\n"},
  };
  for (const Case& c : cases) {
    // Names the failing kind, as the cases share one assertion.
    SCOPED_TRACE(c.name);
    std::string out;
    WriteMetric(c.name, c.metric, out);
    EXPECT_EQ(out, c.want);
  }
}

TEST(MetricsTextTest, AscendingNameOrderWhateverTheKind) {
  std::string out;
  // Given out of order and with three different kinds, so neither input order nor grouping by kind
  // would pass.
  WriteMetrics({{"b", CounterSnapshot{1}}, {"a", TimerSnapshot{}}, {"B", GaugeSnapshot{2}}}, out);
  const size_t upper = out.find("gauge B\n"), a = out.find("timer a\n"), b = out.find("counter b\n");
  // Checking b is enough: npos is the largest size_t, so if the other two were missing the
  // comparisons below would fail.
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(upper, a);
  EXPECT_LT(a, b);
}

TEST(MetricsTextTest, TheRegistrysMetersAndTimersOnTheFakeClock) {
  base::FakeClock clock(base::Time::FromUnix(1000));
  Registry registry(clock);
  std::shared_ptr<Timer> timer = registry.GetOrRegisterTimer("a.timer");
  // Out of order on purpose, as the percentiles need sorted samples. Four updates in one 5-second
  // step make the 0.80 rates below.
  for (int ms : {4, 1, 3, 2}) timer->Update(base::kMillisecond * ms);
  registry.GetOrRegisterMeter("b.meter")->Mark(60);
  // A whole step must pass before the averages move; until then they would print as 0.
  clock.Advance(base::kSecond * 5);
  std::string out;
  WriteMetrics(registry, out);
  // One 5-second step: each average starts at the step's rate, 12 a second.
  EXPECT_EQ(out,
            "timer a.timer\n"
            "  count=4, mean=2.50ms, stddev=1.12ms\n"
            "  min=1.00ms median=2.50ms max=4.00ms\n"
            "  %iles (ms): 75=3.75 95=4.00 99=4.00 99.9=4.00\n"
            "  rates: 1m=0.80 5m=0.80 15m=0.80 mean=0.80\n"
            "meter b.meter\n"
            "  count: 60\n"
            "  rates: 1m=12.00 5m=12.00 15m=12.00 mean=12.00\n");
  // A minute without events decays the one-minute average by e.
  clock.Advance(base::kSecond * 60);
  // The minute is 12 idle steps, each multiplying the one-minute average by e^(-5/60), together
  // 1/e: from 12 to about 4.41.
  MeterSnapshot later = registry.GetOrRegisterMeter("b.meter")->Snapshot();
  EXPECT_NEAR(later.rates.rate1, 12 / std::exp(1.0), 1e-9);
  // The mean has no decay: 60 events over the 65 seconds since the meter was made.
  EXPECT_NEAR(later.rates.rateMean, 60.0 / 65, 1e-9);
}

}  // namespace
}  // namespace metricsutil
