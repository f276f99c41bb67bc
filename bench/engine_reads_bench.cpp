// The folder engine's reads, Lookup and GetDirChildren of a root with 100
// entries and random 4 KiB reads of a file, on the folder's real block state
// (blocks cached after the first read), from 1 and from 16 readers at once:
// how the reads scale under the engine's shared locks (16 readers over 1, in
// total reads per second). The counter "allocs" is the heap allocations per
// call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "libtarn/context/run_unless_canceled.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "ratio_reporter.h"

namespace {

using namespace libtarn;

const base::Context kCtx = base::Context::Background();
constexpr int kEntries = 100;
// Files of their own for up to 16 readers, as parallel readers of a drive
// each read theirs.
constexpr int kDataFiles = 16;
constexpr size_t kDataSize = 256 * 1024;
constexpr size_t kReadSize = 4096;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "engine reads bench set-up: %s\n", what.c_str());
  std::exit(1);
}

// An engine whose head's root holds the empty files "f0" ... "f99" and the
// data files "d0" ... "d15"; kept for the whole run.
struct Folder {
  Folder() {
    engine = env.MakeEngine();
    const ImmutableRootMetadataPtr keys = libtarn::testing::MakeRev({});
    DirBlock root;
    const BlockPointer empty = env.StoreBlock(*keys, FileBlock());
    for (int i = 0; i < kEntries; ++i) {
      DirEntry& de = root.Children["f" + std::to_string(i)];
      static_cast<BlockPointer&>(de) = empty;
      de.Type = EntryType::File;
    }
    const std::string contents(kDataSize, 'x');
    for (int i = 0; i < kDataFiles; ++i) root.Children["d" + std::to_string(i)] = env.StoreFile(*keys, contents);
    const ImmutableRootMetadataPtr head = libtarn::testing::MakeRev({.root = env.StoreBlock(*keys, root)});
    base::Error err = libtarn::testing::UnderHeadLocks(*engine, [&](lockState* l) {
      return fboTestPeer::setHeadLocked(*engine, kCtx, l, head, headTrustStatus::headTrusted);
    });
    if (err) Fail(err.Message());
    base::Result<folderBranchOps::rootNode> r = engine->getRootNode(kCtx);
    if (!r.ok()) Fail(r.error().Message());
    rootNode = r->node;
    for (int i = 0; i < kDataFiles; ++i) {
      auto got = engine->Lookup(kCtx, rootNode, "d" + std::to_string(i));
      if (!got.ok()) Fail(got.error().Message());
      dataFiles.push_back(got->node);
    }
  }

  libtarn::testing::EngineEnv env;
  std::unique_ptr<folderBranchOps> engine;
  std::shared_ptr<Node> rootNode;
  std::vector<std::shared_ptr<Node>> dataFiles;
};

Folder& TheFolder() {
  static Folder* folder = new Folder();  // outlives the benchmark threads
  return *folder;
}

void BM_Lookup(benchmark::State& state) {
  Folder& f = TheFolder();
  int i = state.thread_index();
  for (auto _ : state) {
    auto got = f.engine->Lookup(kCtx, f.rootNode, "f" + std::to_string(i++ % kEntries));
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetDirChildren(benchmark::State& state) {
  Folder& f = TheFolder();
  for (auto _ : state) {
    auto got = f.engine->GetDirChildren(kCtx, f.rootNode);
    if (!got.ok() || got->size() != kEntries + kDataFiles) state.SkipWithError("wrong listing");
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

// As a program's read reaches the engine from the drive: its work on the
// calling thread.
void BM_Read(benchmark::State& state) {
  Folder& f = TheFolder();
  const base::Context ctx = libtarn::WithWorkOnCallingThread(kCtx);
  const std::shared_ptr<Node>& file = f.dataFiles[static_cast<size_t>(state.thread_index() % kDataFiles)];
  std::vector<uint8_t> buffer(kReadSize);
  std::minstd_rand offsets(static_cast<unsigned>(state.thread_index()));
  std::uniform_int_distribution<size_t> block(0, kDataSize / kReadSize - 1);
  std::optional<bench::AllocationCount> count;
  if (state.thread_index() == 0) count.emplace(state);
  for (auto _ : state) {
    auto got = f.engine->Read(ctx, file, buffer, static_cast<int64_t>(block(offsets) * kReadSize));
    if (!got.ok() || *got != static_cast<int64_t>(kReadSize)) state.SkipWithError("short read");
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

// One name per reader count: the ratio reporter keys runs by name.
BENCHMARK(BM_Lookup)->Name("Lookup/1reader")->Threads(1)->UseRealTime();
BENCHMARK(BM_Lookup)->Name("Lookup/16readers")->Threads(16)->UseRealTime();
BENCHMARK(BM_GetDirChildren)->Name("GetDirChildren/1reader")->Threads(1)->UseRealTime();
BENCHMARK(BM_GetDirChildren)->Name("GetDirChildren/16readers")->Threads(16)->UseRealTime();
BENCHMARK(BM_Read)->Name("Read4KiB/1reader")->Threads(1)->UseRealTime();
BENCHMARK(BM_Read)->Name("Read4KiB/16readers")->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({"Lookup", "GetDirChildren", "Read4KiB"}, "16readers", "1reader");
  benchmark::Shutdown();
  return 0;
}
