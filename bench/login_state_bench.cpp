// The round trip of one account request through the login state's loop,
// with the loop idle and with 8 callers sharing it, in microseconds. A plain
// mutex-guarded call stands beside them as the floor a hand-over costs above.
#include <benchmark/benchmark.h>

#include <mutex>

#include "libob/globals/global_context.h"
#include "libob/globals/login_context.h"
#include "libob/login/login_state.h"
#include "logger/single_context.h"

namespace {

libob::GlobalContext& Context() {
  static libob::GlobalContext* g = &(new libob::GlobalContext(logger::NewNull()))->Init();
  return *g;
}

libob::RequestLoopLoginState& State() {
  static auto* s = new std::shared_ptr<libob::RequestLoopLoginState>(libob::NewLoginState(Context()));
  return **s;
}

void BM_AccountRequest(benchmark::State& state) {
  libob::RequestLoopLoginState& s = State();
  int64_t n = 0;
  for (auto _ : state) {
    if (s.Account([&n](libob::LoginContext&) { ++n; }, "bench")) state.SkipWithError("request failed");
  }
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_AccountRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AccountRequest)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(8);

void BM_MutexCall(benchmark::State& state) {
  static std::mutex mu;
  int64_t n = 0;
  for (auto _ : state) {
    std::lock_guard lock(mu);
    benchmark::DoNotOptimize(++n);
  }
}
BENCHMARK(BM_MutexCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
