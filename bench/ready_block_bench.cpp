// Readying a direct file block for its put through the block layer's
// ReadyBlock (the folder's lookup of known contents, which hashes them,
// encoding, encryption, and the block ID's hash of the sealed block) against
// its floor: libsodium's secretbox of the same bytes and a SHA-256 of the
// sealed result. Both for contents the folder does not know yet and for
// contents it does, which keep the known ID with a fresh nonce. Each readying
// takes a block copied beforehand, as a sync readies the copies it made, so
// no contents hash is left over from an earlier round.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/block_ops_standard.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/ready_block.h"
#include "libtarn/blocks/testing/block_fixtures.h"
#include "libtarn/blocks/testing/block_ops_fixture.h"
#include "ratio_reporter.h"
#include "seal_floor.h"

namespace {

using namespace libtarn;  // NOLINT: a benchmark file.

// Copies made per pause of the clock.
constexpr size_t kCopies = 32;

// One folder's block operations over the test registry slice.
struct Rig {
  testing::TestBlockConfig config;
  BlockOpsStandard ops{config, 1, 0};
  testing::FakeKeyMetadata kmd;
  const oxbeam1::UserOrTeamID writer{"writer"};
};

// `known`: the clean cache holds the contents under a pointer of the folder.
void BM_ReadyBlock(benchmark::State& state, bool known) {
  const size_t n = static_cast<size_t>(state.range(0));
  Rig rig;
  const std::shared_ptr<FileBlock> block = testing::DirectFile(n, 7);
  if (known) {
    BlockPointer p = testing::TestPtr();
    if (rig.config.cache->Put(p, rig.kmd.TlfID(), block->DeepCopy(), BlockCacheLifetime::Transient)) std::abort();
  }
  std::vector<std::shared_ptr<FileBlock>> copies;
  size_t next = kCopies;
  for (auto _ : state) {
    if (next == kCopies) {
      state.PauseTiming();
      copies.clear();
      for (size_t i = 0; i < kCopies; ++i) copies.push_back(block->DeepCopy());
      rig.config.keys->calls.Clear();
      next = 0;
      state.ResumeTiming();
    }
    base::Result<ReadyBlockResult> r =
        ReadyBlock(base::Context::Background(), *rig.config.cache, rig.ops, *rig.config.crypto, rig.kmd,
                   *copies[next++], rig.writer, oxbeam1::BlockType::DATA);
    if (!r.ok()) {
      state.SkipWithError(r.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SecretboxSha256(benchmark::State& state) { bench::SealAndHash(state, static_cast<size_t>(state.range(0))); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> tests;
  for (int kib : {4, 64, 512}) {
    const std::string test = "Ready" + std::to_string(kib) + "KiB";
    tests.push_back(test);
    benchmark::RegisterBenchmark((test + "/new").c_str(), BM_ReadyBlock, false)->Arg(kib << 10);
    benchmark::RegisterBenchmark((test + "/known").c_str(), BM_ReadyBlock, true)->Arg(kib << 10);
    benchmark::RegisterBenchmark((test + "/floor").c_str(), BM_SecretboxSha256)->Arg(kib << 10);
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(tests, "new", "floor");
  reporter.PrintRatios(tests, "known", "floor");
  benchmark::Shutdown();
  return 0;
}
