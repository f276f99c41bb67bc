// An uncontended lock and unlock of a leveled lock, with its checks, against
// a plain std::mutex; and the shared side against std::shared_mutex.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>
#include <string>

#include "libtarn/locks/leveled_mutex.h"

namespace {

std::string Name(libtarn::mutexLevel level) { return std::to_string(level); }

void BM_StdMutex(benchmark::State& state) {
  std::mutex mu;
  for (auto _ : state) {
    mu.lock();
    benchmark::ClobberMemory();
    mu.unlock();
  }
}
BENCHMARK(BM_StdMutex);

void BM_LeveledMutex(benchmark::State& state) {
  libtarn::leveledMutex mu(1);
  libtarn::lockState lState(Name);
  for (auto _ : state) {
    mu.Lock(&lState);
    benchmark::ClobberMemory();
    mu.Unlock(&lState);
  }
}
BENCHMARK(BM_LeveledMutex);

void BM_StdSharedMutexShared(benchmark::State& state) {
  std::shared_mutex mu;
  for (auto _ : state) {
    mu.lock_shared();
    benchmark::ClobberMemory();
    mu.unlock_shared();
  }
}
BENCHMARK(BM_StdSharedMutexShared);

void BM_LeveledRWMutexShared(benchmark::State& state) {
  libtarn::leveledRWMutex mu(2);
  libtarn::lockState lState(Name);
  for (auto _ : state) {
    mu.RLock(&lState);
    benchmark::ClobberMemory();
    mu.RUnlock(&lState);
  }
}
BENCHMARK(BM_LeveledRWMutexShared);

// The three engine levels in order, as one folder operation takes them.
void BM_LeveledThreeLevels(benchmark::State& state) {
  libtarn::leveledMutex md(1);
  libtarn::leveledRWMutex head(2), block(3);
  libtarn::lockState lState(Name);
  for (auto _ : state) {
    md.Lock(&lState);
    head.RLock(&lState);
    block.Lock(&lState);
    block.AssertLocked(&lState);
    block.Unlock(&lState);
    head.RUnlock(&lState);
    md.Unlock(&lState);
  }
}
BENCHMARK(BM_LeveledThreeLevels);

}  // namespace
