// Writes and cached reads through a file's block tree (512 KiB leaves, as
// the start-up splitter cuts them), against a plain copy of the same bytes;
// and random 4 KiB overwrites of a 1 GiB file that starts as one hole.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/testing/file_tree.h"

namespace {

using libtarn::testing::FileTree;

constexpr int64_t kLeafBytes = 512 * 1024;
constexpr int kMaxPtrs = 8191;

void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(n, 0x5a), to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Overwrites the first bytes of a file that already holds them: the leaves
// and their parents are dirty already, as in a stream of writes.
void BM_Write(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  FileTree t(kLeafBytes, kMaxPtrs);
  std::vector<uint8_t> data(n, 0x5a);
  auto ctx = base::Context::Background();
  libtarn::DirEntry de;
  libtarn::WriteResult w;
  if (t.Data()->write(ctx, data, 0, t.Top(), de, *t.df, w)) state.SkipWithError("first write failed");
  de = w.newDe;
  auto d = t.Data();
  for (auto _ : state) {
    if (d->write(ctx, data, 0, t.Top(), de, *t.df, w)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Write)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_CachedRead(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  FileTree t(kLeafBytes, kMaxPtrs);
  std::vector<uint8_t> data(n, 0x5a), buf(n);
  auto ctx = base::Context::Background();
  libtarn::WriteResult w;
  if (t.Data()->write(ctx, data, 0, t.Top(), libtarn::DirEntry{}, *t.df, w)) state.SkipWithError("write failed");
  auto d = t.Data();
  for (auto _ : state) {
    auto got = d->read(ctx, buf, 0);
    if (!got.ok() || *got != static_cast<int64_t>(n)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CachedRead)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Random 4 KiB reads of a 256 MiB file whose blocks are all clean and
// cached: the top block holds 512 pointers.
void BM_CleanRandomRead(benchmark::State& state) {
  constexpr int64_t kFileBytes = int64_t{256} << 20;
  FileTree t(kLeafBytes, kMaxPtrs);
  auto ctx = base::Context::Background();
  std::vector<uint8_t> chunk(1 << 20, 0x5a), buf(4096);
  libtarn::DirEntry de;
  for (int64_t off = 0; off < kFileBytes; off += static_cast<int64_t>(chunk.size())) {
    libtarn::WriteResult w;
    if (t.Data()->write(ctx, chunk, off, t.Top(), de, *t.df, w)) state.SkipWithError("write failed");
    de = w.newDe;
  }
  t.Sync();
  auto d = t.Data();
  std::mt19937_64 rng(1);
  std::uniform_int_distribution<int64_t> page(0, kFileBytes / 4096 - 1);
  for (auto _ : state) {
    auto got = d->read(ctx, buf, page(rng) * 4096);
    if (!got.ok() || *got != 4096) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_CleanRandomRead);

void BM_RandomOverwrites1GiB(benchmark::State& state) {
  constexpr int64_t kFileBytes = int64_t{1} << 30;
  constexpr size_t kWrite = 4 << 10;
  FileTree t(kLeafBytes, kMaxPtrs);
  auto ctx = base::Context::Background();
  libtarn::DirEntry de;
  auto at = t.Data()->getFileBlockAtOffset(ctx, t.Top(), 0, libtarn::blockWrite);
  auto ext = t.Data()->truncateExtend(ctx, kFileBytes, t.Top(), at->parents, de, *t.df);
  if (!ext.ok()) state.SkipWithError("extend failed");
  de = ext->newDe;
  std::mt19937_64 rng(1);
  std::vector<uint8_t> data(kWrite, 0x5a);
  libtarn::WriteResult w;
  auto d = t.Data();
  for (auto _ : state) {
    const int64_t off = static_cast<int64_t>(rng() % static_cast<uint64_t>(kFileBytes - kWrite));
    if (d->write(ctx, data, off, t.Top(), de, *t.df, w)) state.SkipWithError("write failed");
    de = w.newDe;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kWrite));
}
BENCHMARK(BM_RandomOverwrites1GiB)->Iterations(2000);

}  // namespace
