// The block layer's hot paths against their floors: the clean cache against
// a map and a list under one mutex; reads through the block operations
// against a fake server with 5 ms latency (the floor is 100 workers / 5 ms);
// assembly and readying against raw secretbox plus SHA-256; and a batch of
// 250 puts at 5 ms each (the floor is 3 rounds of 100).
#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/block_getter.h"
#include "libtarn/blocks/block_ops_standard.h"
#include "libtarn/blocks/block_puts.h"
#include "libtarn/blocks/testing/block_ops_fixture.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "seal_floor.h"

namespace {

using namespace libtarn;  // NOLINT: a benchmark file.

// Times block layer operations next to simpler code that marks how fast they could be. The two
// cache benchmarks walk one shared list of pointers with the same mix of puts and gets, so their
// item rates compare directly. For the operations on a server, ReadiedState makes a numbered block
// with a matching pointer; StoreBlocks places such blocks on the fake server for the get
// benchmarks, while the put benchmark gathers them in a blockPutState. Blocks are readied before
// the timed loop or while the timer is paused, except where readying is itself what is measured.
constexpr int kKeys = 4096;
// The plaintext size, 65,536 bytes, shared by the ready, assemble and raw sealing benchmarks. They
// all take their byte rate from it, so the rates stay comparable only while they use the same
// constant.
constexpr size_t kBlockBytes = 64 * 1024;

std::vector<BlockPointer> Pointers(int n) {
  std::vector<BlockPointer> ptrs;
  for (int i = 0; i < n; ++i) ptrs.push_back(testing::TestPtr());
  return ptrs;
}

// The floor: an LRU of a map and a list under one mutex.
class MapListCache {
 public:
  // A known id keeps its single list node, which moves to the front while the block is replaced.
  // No entry is ever removed, so the size is bounded by the number of distinct ids put, here at
  // most kKeys.
  void Put(const tarnblock::ID& id, std::shared_ptr<const Block> b) {
    std::lock_guard lock(mu_);
    auto it = index_.find(id);
    if (it != index_.end()) {
      // splice relinks the node without copying it, and the iterator held in the index stays
      // valid.
      order_.splice(order_.begin(), order_, it->second.second);
      it->second.first = std::move(b);
      return;
    }
    // The id goes into the list first, so that order_.begin() on the next line is the new node's
    // iterator.
    order_.push_front(id);
    index_.emplace(id, std::make_pair(std::move(b), order_.begin()));
  }
  // A hit changes the list order, so even a read needs the mutex. The returned shared_ptr is a
  // copy and keeps the block alive after the lock is released; a miss gives null.
  std::shared_ptr<const Block> Get(const tarnblock::ID& id) {
    std::lock_guard lock(mu_);
    auto it = index_.find(id);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second.second);
    return it->second.first;
  }

 private:
  struct Hash {
    size_t operator()(const tarnblock::ID& id) const { return std::hash<std::string>()(id.String()); }
  };
  std::mutex mu_;
  std::list<tarnblock::ID> order_;
  std::unordered_map<tarnblock::ID, std::pair<std::shared_ptr<const Block>, std::list<tarnblock::ID>::iterator>, Hash>
      index_;
};

// The function-local static is built once, even when several benchmark threads arrive together,
// and is never freed, so the returned reference holds until the process ends.
const std::vector<BlockPointer>& SharedPointers() {
  static auto* ptrs = new std::vector<BlockPointer>(Pointers(kKeys));
  return *ptrs;
}

// Thread 0 creates the shared cache before its loop. The library holds the threads at a barrier as
// the timed loop starts, so the others must touch `cache` only inside the loop, where the pointer
// is already set.
void BM_CleanCacheGetPut(benchmark::State& state) {
  static BlockCacheStandard* cache = nullptr;
  static tlf::ID tlf = testing::TestTlf();
  // The shift is done in 64 bits; shifting a 32-bit int by 32 would be undefined.
  if (state.thread_index() == 0) cache = new BlockCacheStandard(kKeys, uint64_t{1} << 32);
  auto block = testing::SizedDir(100);
  const auto& ptrs = SharedPointers();
  // Spreads the threads over the list: thread 1 starts at index 977 and thread 5 at 4885, which
  // wraps to 789 of the 4,096 pointers.
  size_t i = static_cast<size_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    const BlockPointer& p = ptrs[i++ % ptrs.size()];
    if (i % 4 == 0) {
      benchmark::DoNotOptimize(cache->Put(p, tlf, block, BlockCacheLifetime::Transient));
    } else {
      benchmark::DoNotOptimize(cache->Get(p));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// Runs with 1, 2, 4, 8 and 16 threads. Wall time is used so that waiting for a lock lowers the
// reported rate, which CPU time would hide.
BENCHMARK(BM_CleanCacheGetPut)->ThreadRange(1, 16)->UseRealTime();

// Start index, step and share of puts must stay equal to those of BM_CleanCacheGetPut, or the two
// rates stop being comparable.
void BM_MapListGetPut(benchmark::State& state) {
  static MapListCache* cache = nullptr;
  if (state.thread_index() == 0) cache = new MapListCache();
  auto block = testing::SizedDir(100);
  const auto& ptrs = SharedPointers();
  size_t i = static_cast<size_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    const BlockPointer& p = ptrs[i++ % ptrs.size()];
    if (i % 4 == 0) {
      cache->Put(p.ID, block);
    } else {
      benchmark::DoNotOptimize(cache->Get(p.ID));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapListGetPut)->ThreadRange(1, 16)->UseRealTime();

// The i-th of a run of distinct small blocks, readied at a first-reference pointer.
blockState ReadiedState(BlockOps& ops, const KeyMetadata& kmd, int i) {
  // One byte cannot tell 10,000 blocks apart, so two bytes of `i` are used: 259 passes 3 here and
  // puts 1 in Contents[0], while 3 passes 3 and puts 0.
  auto b = testing::DirectFile(64, static_cast<uint8_t>(i));
  b->Contents[0] = static_cast<uint8_t>(i >> 8);
  ReadiedBlock r = *ops.Ready(base::Context::Background(), kmd, *b);
  blockState s;
  s.blockPtr = testing::TestPtr();
  // The pointer must carry the id that Ready computed, because the block is stored and later
  // fetched under it.
  s.blockPtr.ID = r.id;
  s.block = b;
  s.readyBlockData = r.readyBlockData;
  return s;
}

// Readies `n` distinct blocks onto the config's server.
std::vector<BlockPointer> StoreBlocks(testing::TestBlockConfig& config, BlockOps& ops, const KeyMetadata& kmd, int n) {
  std::vector<BlockPointer> ptrs;
  for (int i = 0; i < n; ++i) {
    blockState s = ReadiedState(ops, kmd, i);
    config.server->Store(s.blockPtr.ID, StoredBlock{s.readyBlockData.buf.bytes(), s.readyBlockData.serverHalf});
    ptrs.push_back(s.blockPtr);
  }
  return ptrs;
}

// 10,000 distinct reads from 100 reader threads; the floor is 20,000 blocks/s.
void BM_BlockOpsGetDistinct(benchmark::State& state) {
  constexpr int kBlocks = 10000, kReaders = 100;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TestBlockConfig config;
    config.cache = std::make_shared<BlockCacheStandard>(0, 0);
    auto ops = std::make_unique<BlockOpsStandard>(config, BlockOpsStandard::DefaultWorkers(), 2);
    ops->Start();
    auto kmd = std::make_shared<testing::FakeKeyMetadata>();
    std::vector<BlockPointer> ptrs = StoreBlocks(config, *ops, *kmd, kBlocks);
    // Set once the blocks are stored and before any reader starts, so it bears on the timed reads.
    config.server->latency = base::kMillisecond * 5;
    std::atomic<size_t> next{0};
    state.ResumeTiming();
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&] {
        // The atomic counter hands each index to exactly one reader, so no block is read twice. A
        // reader stops at its first index past the end, which leaves `next` at 10,100.
        for (size_t i = next++; i < ptrs.size(); i = next++) {
          FileBlock target;
          if (ops->Get(base::Context::Background(), kmd, ptrs[i], target, BlockCacheLifetime::DoNotCache)) std::abort();
        }
      });
    }
    for (auto& t : readers) t.join();
    state.PauseTiming();
    // The readers are joined by now, so nobody is inside Get. Destroying the operations with the
    // timer paused keeps their shutdown out of the result.
    ops.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
  // A constant printed beside the measured rate, not a measurement. It has to be edited by hand
  // when the latency or the worker count changes.
  state.counters["floor_blocks_per_s"] = 100 / 0.005;
}
// One iteration is enough: 10,000 reads take half a second even at the floor rate.
BENCHMARK(BM_BlockOpsGetDistinct)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The Get before the loop asks for a Transient lifetime and is not timed, so the loop measures
// repeated gets of a block already fetched.
void BM_BlockOpsGetCacheHit(benchmark::State& state) {
  testing::TestBlockConfig config;
  BlockOpsStandard ops(config, 2, 1);
  ops.Start();
  auto kmd = std::make_shared<testing::FakeKeyMetadata>();
  BlockPointer p = StoreBlocks(config, ops, *kmd, 1)[0];
  FileBlock target;
  (void)ops.Get(base::Context::Background(), kmd, p, target, BlockCacheLifetime::Transient);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ops.Get(base::Context::Background(), kmd, p, target, BlockCacheLifetime::Transient));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockOpsGetCacheHit);

// One worker's block operations over the test registry slice.
struct Rig {
  // `config` must stay declared before `ops`, which is constructed from it and has to be destroyed
  // first.
  testing::TestBlockConfig config;
  BlockOpsStandard ops{config, 1, 0};
  testing::FakeKeyMetadata kmd;
};

void BM_Ready(benchmark::State& state) {
  Rig rig;
  auto& [config, ops, kmd] = rig;
  auto block = testing::DirectFile(kBlockBytes, 7);
  for (auto _ : state) benchmark::DoNotOptimize(ops.Ready(base::Context::Background(), kmd, *block));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_Ready);

void BM_AssembleBlock(benchmark::State& state) {
  Rig rig;
  auto& [config, ops, kmd] = rig;
  ReadiedBlock r = *ops.Ready(base::Context::Background(), kmd, *testing::DirectFile(kBlockBytes, 7));
  BlockPointer p = testing::TestPtr();
  p.ID = r.id;
  for (auto _ : state) {
    // A new target each round, so that no decoded content carries over from the round before.
    FileBlock target;
    if (assembleBlock(base::Context::Background(), *config.keys, *config.codec, *config.crypto, kmd, p, target,
                      r.readyBlockData.buf.bytes(), r.readyBlockData.serverHalf)) {
      std::abort();
    }
    // Emptied every round so that the list of calls does not grow with the number of iterations.
    config.keys->calls.Clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_AssembleBlock);

// The floor of both: seal the bytes and hash the sealed result.
void BM_RawSecretboxSha256(benchmark::State& state) { bench::SealAndHash(state, kBlockBytes); }
BENCHMARK(BM_RawSecretboxSha256);

// 250 puts at 5 ms each; the floor is three rounds, 15 ms.
void BM_DoBlockPuts250(benchmark::State& state) {
  Rig rig;
  auto& [config, ops, kmd] = rig;
  testing::FakeReporter reporter;
  blockPutState bps;
  // Readied once; each iteration puts the same 250 states again.
  for (int i = 0; i < 250; ++i) bps.blockStates.push_back(ReadiedState(ops, kmd, i));
  config.server->latency = base::kMillisecond * 5;
  traceLogger log(logger::NewNull());
  for (auto _ : state) {
    if (!doBlockPuts(base::Context::Background(), *config.server, *config.cache, reporter, log, log, kmd.TlfID(), "b",
                     bps)
             .ok()) {
      std::abort();
    }
    config.server->calls.Clear();
  }
  // 250 puts at 100 at a time make rounds of 100, 100 and 50, so 3 x 5 ms. Like the other floor,
  // this is a fixed figure.
  state.counters["floor_ms"] = 15;
}
BENCHMARK(BM_DoBlockPuts250)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
