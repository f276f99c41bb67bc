// Creating files in one directory and looking them up, through the folder
// engine's CreateFile and Lookup on its real block state over the in-memory
// servers, with 100, 1,000 and 10,000 entries (created and not yet synced).
// Two ratios: the rate with 10,000 entries as a share of that with 100, which
// is 1 when an entry costs the same however full the directory is; and the
// engine's rate as a share of a sorted map's insert and find of the same names.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/data/data_types.h"
#include "libtarn/folder/testing/folder_device.h"
#include "libtarn/ops/resolution_op.h"
#include "logger/single_context.h"
#include "ratio_reporter.h"

namespace {

using libtarn::testing::FolderDevice;

std::vector<std::string> Names(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("file" + std::to_string(i));
  return names;
}

// An empty folder, and its root node.
struct Folder {
  Folder() : device(libtarn::NewBlockServerMemory(logger::NewNull())) {
    // A stored revision always holds an operation.
    const libtarn::ImmutableRootMetadataPtr keys = libtarn::testing::MakeRev({});
    const libtarn::BlockPointer empty = device.env.StoreBlock(*keys, libtarn::DirBlock());
    if (base::Error err = device.SetHead(
            libtarn::testing::MakeRev({.root = empty, .ops = {std::make_shared<libtarn::resolutionOp>()}}))) {
      base::Fatal("dir entries bench: " + err.Message());
    }
    base::Result<libtarn::folderBranchOps::rootNode> r = device.fbo->getRootNode(ctx);
    if (!r.ok()) base::Fatal("dir entries bench: " + r.error().Message());
    root = r->node;
  }
  void Create(const std::string& name) {
    auto made = device.fbo->CreateFile(ctx, root, name, false, libtarn::Excl::Unset);
    if (!made.ok()) base::Fatal("dir entries bench: " + made.error().Message());
  }

  // As a call from the mount: a directory change may outlast its caller.
  const base::Context ctx = libtarn::BackgroundContextWithCancellationDelayer();
  FolderDevice device;
  std::shared_ptr<libtarn::Node> root;
};

// Each round creates `n` files in a fresh empty root.
void BM_EngineCreate(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<Folder>();
    state.ResumeTiming();
    for (const std::string& name : names) f->Create(name);
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Looks up, in turn, each of the `n` files a root holds.
void BM_EngineLookup(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  Folder f;
  for (const std::string& name : names) f.Create(name);
  size_t i = 0;
  for (auto _ : state) {
    auto found = f.device.fbo->Lookup(f.ctx, f.root, names[i++ % names.size()]);
    if (!found.ok() || found->node == nullptr) {
      state.SkipWithError("lookup failed");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The floor: a sorted map of the same names to entries.
void BM_MapInsert(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::map<std::string, libtarn::DirEntry> dir;
    for (const std::string& name : names) dir.emplace(name, libtarn::DirEntry());
    benchmark::DoNotOptimize(dir);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MapFind(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  std::map<std::string, libtarn::DirEntry> dir;
  for (const std::string& name : names) dir.emplace(name, libtarn::DirEntry());
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(dir.find(names[i++ % names.size()]));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int n : {100, 1000, 10000}) {
    const std::string entries = std::to_string(n) + "entries";
    // Wall time: the engine's work runs on its own threads too.
    benchmark::RegisterBenchmark(("Create/engine" + entries).c_str(), BM_EngineCreate)
        ->Arg(n)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Lookup/engine" + entries).c_str(), BM_EngineLookup)->Arg(n)->UseRealTime();
  }
  benchmark::RegisterBenchmark("Create/map10000entries", BM_MapInsert)->Arg(10000)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Lookup/map10000entries", BM_MapFind)->Arg(10000);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({"Create", "Lookup"}, "engine10000entries", "engine100entries");
  reporter.PrintRatios({"Create", "Lookup"}, "engine10000entries", "map10000entries");
  benchmark::Shutdown();
  return 0;
}
