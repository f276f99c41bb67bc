// Write plus SyncAll of a file's bytes through the folder engine, on its real
// block state over the in-memory block server, against encrypting and hashing
// the same bytes as blocks of the same size; the time one sync takes with 1
// to 1,000 dirty files, and with a batch of removals from a large directory.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/fatal.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/folder_device.h"
#include "libtarn/registry/config_local.h"
#include "logger/single_context.h"
#include "ratio_reporter.h"
#include "tarnblock/id.h"

namespace {

using libtarn::testing::FolderDevice;

constexpr int64_t kLeafBytes = 512 * 1024;

void Check(const base::Error& err) {
  if (err) base::Fatal("sync bench: " + err.Message());
}

std::unique_ptr<FolderDevice> NewDevice(const std::vector<std::string>& files, int64_t dirtyBytes) {
  auto d = std::make_unique<FolderDevice>(libtarn::NewBlockServerMemory(logger::NewNull()), kLeafBytes, dirtyBytes);
  Check(d->StartWithEmptyFiles(files));
  return d;
}

// A fresh folder each round, so the in-memory server holds one file's blocks.
void BM_WriteAndSync(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) << 20;
  const std::vector<uint8_t> data(n, 0x5a);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<FolderDevice> d = NewDevice({"f"}, static_cast<int64_t>(n) * 2);
    state.ResumeTiming();
    Check(d->Write("f", data, 0));
    Check(d->SyncAll());
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// What a sync cannot avoid: each leaf encrypted, encoded and hashed.
void BM_EncryptAndHash(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) << 20;
  FolderDevice d(libtarn::NewBlockServerMemory(logger::NewNull()), kLeafBytes, 1 << 24);
  const libtarn::CryptoCommon& crypto = *d.env.config->cryptoPure();
  libtarn::FileBlock leaf;
  leaf.Contents.assign(static_cast<size_t>(kLeafBytes), 0x5a);
  const tarncrypto::BlockCryptKey key{};
  for (auto _ : state) {
    for (size_t done = 0; done < n; done += static_cast<size_t>(kLeafBytes)) {
      base::Result<libtarn::SealedBlockResult> sealed = crypto.SealBlock(leaf, key);
      Check(sealed.error());
      base::Result<tarnblock::ID> id = tarnblock::MakePermanentID(sealed->stored.span());
      Check(id.error());
      benchmark::DoNotOptimize(*id);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// One sync of `files` dirty files, 4 KiB written to each beforehand.
void BM_SyncDirtyFiles(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  for (int i = 0; i < files; i++) names.push_back("f" + std::to_string(i));
  std::unique_ptr<FolderDevice> d = NewDevice(names, 1 << 26);
  const std::vector<uint8_t> data(4096, 0x5a);
  int64_t off = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string& name : names) Check(d->Write(name, data, off));
    off += 4096;
    state.ResumeTiming();
    Check(d->SyncAll());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * files);
}
BENCHMARK(BM_SyncDirtyFiles)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// One sync of a batch of 100 removals from a directory that keeps at least
// `entries` entries: the time the sync holds the folder's writer lock while
// an unlink waits.
void BM_SyncRemovals(benchmark::State& state) {
  constexpr int kBatch = 100, kRounds = 10;
  const int entries = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  for (int i = 0; i < entries + kBatch * kRounds; i++) names.push_back("f" + std::to_string(i));
  std::unique_ptr<FolderDevice> d = NewDevice(names, 1 << 26);
  d->env.config->SetBGFlushDirOpBatchSize(kBatch * 10);
  base::Result<libtarn::folderBranchOps::rootNode> root = d->fbo->getRootNode(base::Context::Background());
  Check(root.error());
  size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBatch; i++) Check(d->fbo->RemoveEntry(base::Context::Background(), root->node, names[next++]));
    state.ResumeTiming();
    Check(d->SyncAll());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
}
BENCHMARK(BM_SyncRemovals)->Arg(300)->Arg(3000)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> tests;
  for (int mib : {1, 4, 16, 64, 256}) {
    const std::string test = "WriteSync" + std::to_string(mib) + "MiB";
    tests.push_back(test);
    // Wall time: the puts run on the block layer's threads.
    benchmark::RegisterBenchmark((test + "/engine").c_str(), BM_WriteAndSync)
        ->Arg(mib)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((test + "/crypto").c_str(), BM_EncryptAndHash)
        ->Arg(mib)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(tests, "engine", "crypto");
  benchmark::Shutdown();
  return 0;
}
