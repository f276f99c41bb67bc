// One journal put's accounting: reserveWithBackpressure, commitOrRollback and
// release, from 1 and 8 threads, over the real free-space probe of the
// temporary folder; and the probe alone, which every put makes once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "libtarn/journal/limiter/backpressure_disk_limiter.h"
#include "libtarn/journal/limiter/free_space.h"
#include "logger/single_context.h"

namespace {

using libtarn::trackerTypeJournal;

std::string Root() {
  const char* tmp = std::getenv("TMPDIR");
  // The getenv result is tested because it is null when TMPDIR is unset.
  return tmp ? tmp : "/tmp";
}

libtarn::backpressureDiskLimiter& Limiter() {
  // Built on the first call and shared by every benchmark thread: initialisation of a
  // function-local static runs once, with other callers waiting. The heap object is never deleted,
  // so no destructor runs for it at exit.
  static auto* limiter = [] {
    auto params = libtarn::makeDefaultBackpressureDiskLimiterParams(Root(), nullptr);
    // Answers with a constant pair, so no real quota lookup enters the timing.
    params.quotaFn = [](const base::Context&, const oxbeam1::UserOrTeamID&) {
      return std::pair<int64_t, int64_t>{0, std::numeric_limits<int64_t>::max()};
    };
    auto made = libtarn::newBackpressureDiskLimiter(logger::NewNull(), params);
    if (!made.ok()) std::abort();
    return new std::shared_ptr<libtarn::backpressureDiskLimiter>(std::move(made).value());
  }();
  return **limiter;
}

void BM_PutCycle(benchmark::State& state) {
  auto& limiter = Limiter();
  const auto chargedTo = oxbeam1::MakeTestUID(1).AsUserOrTeam();
  const auto ctx = base::Context::Background();
  for (auto _ : state) {
    // The three calls carry the same 4096 and 1, so each pass gives back what it took; without the
    // release, charges would pile up in the shared limiter.
    auto r = limiter.reserveWithBackpressure(ctx, trackerTypeJournal, 4096, 1, chargedTo);
    if (r.err) {
      state.SkipWithError(r.err.Message().c_str());
      // SkipWithError only marks the run, so the loop has to be left by hand.
      break;
    }
    limiter.commitOrRollback(ctx, trackerTypeJournal, 4096, 1, true, chargedTo);
    limiter.release(ctx, trackerTypeJournal, 4096, 1);
  }
}
BENCHMARK(BM_PutCycle)->Threads(1)->Threads(8)->UseRealTime();

void BM_FreeSpaceProbe(benchmark::State& state) {
  const std::string root = Root();
  for (auto _ : state) {
    auto probe = libtarn::defaultGetFreeBytesAndFiles(root);
    benchmark::DoNotOptimize(probe);
  }
}
BENCHMARK(BM_FreeSpaceProbe);

}  // namespace
