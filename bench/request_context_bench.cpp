// The context every program call into the drive is served under: a request
// ID with its log tag, a deadline, a replayable change list, the cancellation
// delayer and work on the calling thread, made and ended once per call. The
// counter "allocs" is the heap allocations per iteration.
#include <benchmark/benchmark.h>

#include <string>

#include "allocation_count.h"
#include "base/context.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/replay.h"
#include "libtarn/context/request_id.h"
#include "libtarn/context/run_unless_canceled.h"
#include "logger/tags.h"

namespace {

constexpr base::ContextKey<std::string> kIDKey{"BenchRequestID"};
constexpr base::ContextKey<int> kIntKey{"BenchInt"};

base::Context RequestTags(const base::Context& ctx) {
  static const logger::CtxLogTags* tags = new logger::CtxLogTags{{logger::TagKey(kIDKey), "DID"}};
  return logger::NewContextWithLogTags(ctx, *tags);
}

// The request's context as the drive makes it for each call, used as a
// handler uses it (a cancellation check, a tagged lookup) and ended.
void BM_RequestContext(benchmark::State& state) {
  base::Clock& clock = base::SystemClock();
  bench::AllocationCount count(state);
  for (auto _ : state) {
    base::Result<std::string> id = libtarn::MakeRandomRequestID();
    const base::Time deadline = clock.Now().Add(base::kSecond * 29);
    const base::Context root = base::Context::Background();
    const libtarn::CtxReplayList changes =
        libtarn::CtxReplayList().With([id = *std::move(id), deadline, &clock](const base::Context& c) {
          return RequestTags(c.WithValue(kIDKey, id)).WithDeadline(deadline, clock).first;
        });
    auto delayed =
        libtarn::NewEndableContextWithCancellationDelayer(root.WithValue(libtarn::CtxReplayKey, changes), clock);
    const base::Context ctx = libtarn::WithWorkOnCallingThread(delayed->ctx);
    benchmark::DoNotOptimize(ctx.Err());
    benchmark::DoNotOptimize(ctx.Value(kIDKey));
    delayed->end();
  }
}
BENCHMARK(BM_RequestContext);

void BM_WithStringValue(benchmark::State& state) {
  const base::Context root = base::Context::Background();
  const std::string value = "a value too long to fit in place";
  bench::AllocationCount count(state);
  for (auto _ : state) {
    base::Context ctx = root.WithValue(kIDKey, value).WithValue(kIntKey, 1);
    benchmark::DoNotOptimize(ctx.Value(kIDKey));
  }
}
BENCHMARK(BM_WithStringValue);

void BM_WithCancelAndCancel(benchmark::State& state) {
  auto [parent, cancelParent] = base::Context::Background().WithCancel();
  bench::AllocationCount count(state);
  for (auto _ : state) {
    auto [ctx, cancel] = parent.WithCancel();
    cancel();
    benchmark::DoNotOptimize(ctx.Err());
  }
  cancelParent();
}
BENCHMARK(BM_WithCancelAndCancel);

void BM_WithDeadline(benchmark::State& state) {
  base::Clock& clock = base::SystemClock();
  const base::Context root = base::Context::Background();
  bench::AllocationCount count(state);
  for (auto _ : state) {
    auto [ctx, cancel] = root.WithTimeout(base::kSecond * 29, clock);
    benchmark::DoNotOptimize(ctx.Err());
  }
}
BENCHMARK(BM_WithDeadline);

void BM_Replay(benchmark::State& state) {
  base::Context ctx = libtarn::BackgroundContextWithCancellationDelayer();
  ctx = libtarn::NewContextReplayable(ctx, [](const base::Context& c) { return c.WithValue(kIntKey, 7); });
  bench::AllocationCount count(state);
  for (auto _ : state) benchmark::DoNotOptimize(libtarn::NewContextWithReplayFrom(ctx));
}
BENCHMARK(BM_Replay);

}  // namespace
