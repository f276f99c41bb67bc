// The folder engine's directory reads, Lookup and GetDirChildren of a root
// with 100 entries on the folder's real block state (blocks cached after the
// first read), from 1 and from 16 readers at once: how the reads scale under
// the engine's shared locks (16 readers over 1, in total reads per second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "ratio_reporter.h"

namespace {

using namespace libtarn;

const base::Context kCtx = base::Context::Background();
constexpr int kEntries = 100;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "engine reads bench set-up: %s\n", what.c_str());
  std::exit(1);
}

// An engine whose head's root holds the files "f0" ... "f99"; kept for the
// whole run.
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
    const ImmutableRootMetadataPtr head = libtarn::testing::MakeRev({.root = env.StoreBlock(*keys, root)});
    base::Error err = libtarn::testing::UnderHeadLocks(*engine, [&](lockState* l) {
      return fboTestPeer::setHeadLocked(*engine, kCtx, l, head, headTrustStatus::headTrusted);
    });
    if (err) Fail(err.Message());
    base::Result<folderBranchOps::rootNode> r = engine->getRootNode(kCtx);
    if (!r.ok()) Fail(r.error().Message());
    rootNode = r->node;
  }

  libtarn::testing::EngineEnv env;
  std::unique_ptr<folderBranchOps> engine;
  std::shared_ptr<Node> rootNode;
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
    if (!got.ok() || got->size() != kEntries) state.SkipWithError("wrong listing");
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

// One name per reader count: the ratio reporter keys runs by name.
BENCHMARK(BM_Lookup)->Name("Lookup/1reader")->Threads(1)->UseRealTime();
BENCHMARK(BM_Lookup)->Name("Lookup/16readers")->Threads(16)->UseRealTime();
BENCHMARK(BM_GetDirChildren)->Name("GetDirChildren/1reader")->Threads(1)->UseRealTime();
BENCHMARK(BM_GetDirChildren)->Name("GetDirChildren/16readers")->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({"Lookup", "GetDirChildren"}, "16readers", "1reader");
  benchmark::Shutdown();
  return 0;
}
