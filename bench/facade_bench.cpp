// Stat of a folder's root through the facade (engine lookup by node, then the
// engine) against the same call on the engine directly, from 1 and 16
// threads: the facade's share of a metadata read.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "memory_drive.h"
#include "ratio_reporter.h"

namespace {

using namespace libtarn;

const base::Context kCtx = base::Context::Background();

// Kept for the whole run.
bench::Drive& TheDrive() {
  static bench::Drive* drive = new bench::Drive();  // outlives the benchmark threads
  return *drive;
}

void BM_Stat_Facade(benchmark::State& state) {
  bench::Drive& d = TheDrive();
  TARNOps& ops = *d.config->TARNOps();
  for (auto _ : state) {
    auto got = ops.Stat(kCtx, d.rootNode);
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Stat_Engine(benchmark::State& state) {
  bench::Drive& d = TheDrive();
  for (auto _ : state) {
    auto got = d.engine->Stat(kCtx, d.rootNode);
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

// One name per thread count: the ratio reporter keys runs by name.
BENCHMARK(BM_Stat_Facade)->Name("Stat1Thread/facade")->Threads(1)->UseRealTime();
BENCHMARK(BM_Stat_Engine)->Name("Stat1Thread/engine")->Threads(1)->UseRealTime();
BENCHMARK(BM_Stat_Facade)->Name("Stat16Threads/facade")->Threads(16)->UseRealTime();
BENCHMARK(BM_Stat_Engine)->Name("Stat16Threads/engine")->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({"Stat1Thread", "Stat16Threads"}, "facade", "engine");
  benchmark::Shutdown();
  return 0;
}
