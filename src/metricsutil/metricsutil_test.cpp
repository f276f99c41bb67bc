/*
 * Tests the registry with its metrics, and request traces, through their public calls. The metric
 * tests check sharing by name, totals and counting from several threads; the trace test follows
 * one trace from its first event past its end and into a context.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "metricsutil/metrics.h"
#include "metricsutil/request_trace.h"

namespace metricsutil {
namespace {

TEST(MetricsTest, NamedMetricsAreSharedAndCounted) {
  Registry registry;
  registry.GetOrRegisterMeter("b.puts")->Mark();
  registry.GetOrRegisterMeter("b.puts")->Mark(4);
  // Registered last and left unmarked: it must still be listed, with 0, and ahead of "b.puts".
  registry.GetOrRegisterMeter("a.gets");
  // The same name as the meter above, yet a separate metric.
  std::shared_ptr<Timer> timer = registry.GetOrRegisterTimer("b.puts");
  // Covers the mean with a count of zero, which must not divide.
  EXPECT_EQ(timer->Mean(), base::Duration());
  timer->Update(base::kMillisecond * 3);
  timer->Update(base::kMillisecond);
  timer->Update(base::kMillisecond * 8);

  std::vector<std::string> seen;
  registry.EachMeter([&](const std::string& name, const Meter& m) { seen.push_back(name + "=" + std::to_string(m.Count())); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a.gets=0", "b.puts=5"}));
  // A second lookup must reach the timer updated above: 3 + 1 + 8 = 12 ms over 3 updates, a mean
  // of 4 ms.
  const Timer& t = *registry.GetOrRegisterTimer("b.puts");
  EXPECT_EQ(t.Count(), 3);
  EXPECT_EQ(t.Total(), base::kMillisecond * 12);
  EXPECT_EQ(t.Min(), base::kMillisecond);
  EXPECT_EQ(t.Max(), base::kMillisecond * 8);
  EXPECT_EQ(t.Mean(), base::kMillisecond * 4);
}

TEST(MetricsTest, ConcurrentMarksAllCount) {
  Registry registry;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Looks the meter up on each round, so the threads also race to create it; a second meter
      // under the name would lose marks from the 8 x 1000.
      for (int k = 0; k < 1000; ++k) registry.GetOrRegisterMeter("m")->Mark();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(registry.GetOrRegisterMeter("m")->Count(), 8000);
}

TEST(RequestTraceTest, LazyLinesKeptUpToTheLimit) {
  auto trace = NewRequestTrace("TARNOps", "Lookup");
  trace->SetMaxEvents(2);
  int formatted = 0;
  // Counts its own formatting through a pointer, because the trace keeps a copy of each argument.
  struct Counting {
    int* formatted;
    std::string String() const {
      ++*formatted;
      return "x";
    }
  };
  trace->LazyPrintf("one %s", Counting{&formatted});
  trace->LazyPrintf("two %d", 2);
  trace->LazyPrintf("err=%+v", base::NewError("boom"));
  EXPECT_EQ(formatted, 0) << "nothing is formatted before it is read";
  // The third event passed the limit of 2 and pushed out the first.
  EXPECT_EQ(trace->Events(), (std::vector<std::string>{"two 2", "err=boom"}));
  EXPECT_EQ(trace->DroppedEvents(), 1);
  trace->SetError();
  trace->Finish();
  // Ignored after Finish, so it neither shows up nor pushes out a kept line.
  trace->LazyPrintf("late");
  EXPECT_EQ(trace->Events().size(), 2u);
  EXPECT_TRUE(trace->Failed());
  EXPECT_TRUE(trace->Finished());
  EXPECT_EQ(trace->Family(), "TARNOps");
  EXPECT_EQ(trace->Title(), "Lookup");

  EXPECT_EQ(TraceFromContext(base::Context::Background()), nullptr);
  base::Context ctx = NewContextWithTrace(base::Context::Background(), trace);
  ASSERT_NE(TraceFromContext(ctx), nullptr);
  // Compares addresses: the context must carry this very trace, not a copy.
  EXPECT_EQ(TraceFromContext(ctx)->get(), trace.get());
}

}  // namespace
}  // namespace metricsutil
