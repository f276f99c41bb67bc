// An engine 1,000 revisions behind its folder catches up either by applying
// every revision in turn or by one fast-forward to the newest. Each run
// counts revisions caught up per second; the ratio of the two is printed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "ratio_reporter.h"

namespace {

using libtarn::ImmutableRootMetadataPtr;
using libtarn::testing::MakeRev;
using libtarn::testing::NodePtr;

constexpr int kBehind = 1000;
const base::Context kCtx = base::Context::Background();

// Revisions 2 to 1 + kBehind, each creating one file in the root.
std::vector<ImmutableRootMetadataPtr> Revisions() {
  std::vector<ImmutableRootMetadataPtr> revs;
  for (int n = 2; n <= kBehind + 1; ++n) {
    auto create = *libtarn::newCreateOp("f" + std::to_string(n), NodePtr(1000), libtarn::EntryType::File);
    create->AddUpdate(NodePtr(1000), NodePtr(1000));
    libtarn::testing::RevSpec spec;
    spec.revision = n;
    // Distinct IDs chained through an edit: the fill bytes only reach 255.
    spec.edit = [n](libtarn::RootMetadata& md) {
      md.SetPrevRoot(libtarn::testing::MDIDOf(static_cast<uint8_t>((n - 1) % 256)));
    };
    spec.id = static_cast<uint8_t>(n % 256);
    spec.ops = {create};
    revs.push_back(MakeRev(spec));
  }
  return revs;
}

// An engine whose head is revision 1 again.
struct Behind {
  Behind() : env(libtarn::InitMode::SingleOp) {
    env.recordBlocks = true;
    fbo = env.MakeEngine();
    root = *fbo->nodeCache()->GetOrCreate(NodePtr(1000), "alice#bob", nullptr);
  }
  ~Behind() { (void)fbo->Shutdown(kCtx); }
  void Reset() {
    (void)libtarn::testing::UnderHeadLocks(*fbo, [&](libtarn::lockState* l) {
      return libtarn::fboTestPeer::setHeadLocked(*fbo, kCtx, l, first, libtarn::headTrustStatus::headTrusted);
    });
  }

  libtarn::testing::EngineEnv env;
  std::unique_ptr<libtarn::folderBranchOps> fbo;
  std::shared_ptr<libtarn::Node> root;
  ImmutableRootMetadataPtr first = MakeRev({.revision = 1, .id = 1});
};

// Times `catchUp` on an engine put back to revision 1 before each run.
template <typename CatchUp>
void CatchUpBench(benchmark::State& state, CatchUp catchUp) {
  const std::vector<ImmutableRootMetadataPtr> revs = Revisions();
  Behind b;
  for (auto _ : state) {
    state.PauseTiming();
    b.Reset();
    state.ResumeTiming();
    if (base::Error err = catchUp(*b.fbo, revs)) state.SkipWithError(err.Message().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kBehind);
}

void BM_CatchUp_OneByOne(benchmark::State& state) {
  CatchUpBench(state, [](libtarn::folderBranchOps& fbo, const std::vector<ImmutableRootMetadataPtr>& revs) {
    libtarn::lockState l = libtarn::makeFboLockState();
    return libtarn::fboTestPeer::applyMDUpdates(fbo, kCtx, &l, revs);
  });
}

void BM_CatchUp_FastForward(benchmark::State& state) {
  CatchUpBench(state, [](libtarn::folderBranchOps& fbo, const std::vector<ImmutableRootMetadataPtr>& revs) {
    return libtarn::testing::UnderHeadLocks(fbo, [&](libtarn::lockState* l) {
      return libtarn::fboTestPeer::doFastForwardLocked(fbo, kCtx, l, revs.back());
    });
  });
}

BENCHMARK(BM_CatchUp_OneByOne)->Name("CatchUp/one_by_one");
BENCHMARK(BM_CatchUp_FastForward)->Name("CatchUp/fast_forward");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({"CatchUp"}, "fast_forward", "one_by_one");
  benchmark::Shutdown();
  return 0;
}
