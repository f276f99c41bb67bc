// Stat of a folder's root through the facade (engine lookup by node, then the
// engine) against the same call on the engine directly, from 1 and 16
// threads: the facade's share of a metadata read.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"
#include "libtarn/config/config.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/identify/identify.h"
#include "libtarn/init/init.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/single_context.h"

namespace {

using namespace libtarn;

const base::Context kCtx = base::Context::Background();

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "facade bench set-up: %s\n", what.c_str());
  std::exit(1);
}

// One registry on the in-memory servers as the built-in user, with its
// private folder opened; kept for the whole run.
struct Drive {
  Drive() {
    char tmpl[] = "/tmp/tarn-facade-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) Fail("mkdtemp");
    root = tmpl;
    InitParams params = DefaultInitParams(*env);
    params.BServerAddr = "memory";
    params.MDServerAddr = "memory";
    params.LocalUser = "u1";
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = root + "/storage";
    auto c = Init(kCtx, env, params, nullptr, nullptr, logger::NewNull());
    if (!c.ok()) Fail(c.error().Message());
    config = *c;
    VEVUV& vevuv = *config->VEVUV();
    vevuvHandleIdentifier handles(vevuv);
    auto h = ParseTlfHandle(kCtx, {vevuv, vevuv, vevuv, handles}, "u1", tlf::Type::Private);
    if (!h.ok()) Fail(h.error().Message());
    auto handle = std::make_shared<const TlfHandle>(*h);
    auto made = config->TARNOps()->GetOrCreateRootNode(kCtx, handle, "");
    if (!made.ok()) Fail(made.error().Message());
    rootNode = made->node;
    auto* standard = dynamic_cast<TARNOpsStandard*>(config->TARNOps().get());
    if (standard == nullptr) Fail("the registry's facade is not the standard one");
    engine = standard->opsByFavForTest(handle->ToFavorite());
    if (engine == nullptr) Fail("no engine for the opened folder");
  }
  ~Drive() {
    engine.reset();
    rootNode.reset();
    (void)Shutdown(kCtx, *config);
    std::filesystem::remove_all(root);
  }

  std::shared_ptr<testing::NoServiceEnvironment> env = std::make_shared<testing::NoServiceEnvironment>();
  std::shared_ptr<Config> config;
  NodePtr rootNode;
  std::shared_ptr<folderBranchOps> engine;
  std::string root;
};

Drive& TheDrive() {
  static Drive* drive = new Drive();  // outlives the benchmark threads
  return *drive;
}

void BM_Stat_Facade(benchmark::State& state) {
  Drive& d = TheDrive();
  TARNOps& ops = *d.config->TARNOps();
  for (auto _ : state) {
    auto got = ops.Stat(kCtx, d.rootNode);
    if (!got.ok()) state.SkipWithError(got.error().Message().c_str());
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Stat_Engine(benchmark::State& state) {
  Drive& d = TheDrive();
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
