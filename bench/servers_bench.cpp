// The in-memory servers against what they are built from: a metadata put
// (both signatures checked, the successor check, the encoding) against the
// signature check alone; a 100-revision range read as the history grows from
// 10^2 to 10^4 revisions; and a 512 KiB block put and get against copying
// the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/mdserver/mdserver_memory.h"
#include "libtarn/mdserver/testing/local_config.h"
#include "libtarn/mdserver/testing/signed_records.h"
#include "libtarn/storage/testing/fixtures.h"
#include "logger/single_context.h"
#include "tarnblock/hashed_bytes.h"

namespace {

using namespace libtarn;
namespace lt = libtarn::testing;

// A metadata server with one merged folder whose history so far is head alone. New revisions have
// to be chained from head and signed by alice, whose session the server was configured with.
struct Folder {
  std::shared_ptr<MDServerMemory> server;
  lt::SigningDevice alice = lt::MakeSigningDevice(1, "alice");
  tlf::ID id;
  lt::SignedRevision head;
};

// The order matters: the server gives out the folder's ID for the handle, the first revision is
// built and signed for that ID, and only then can it be put. A failed put aborts, as there is no
// benchmark state here to report to.
std::unique_ptr<Folder> NewFolder() {
  auto f = std::make_unique<Folder>();
  auto config = std::make_shared<lt::TestLocalConfig>(f->alice.Session(), std::make_shared<base::FakeClock>(),
                                                      std::make_shared<lt::FixedTeamChecker>());
  f->server = NewMDServerMemory(config).value();
  const tlf::Handle h = *tlf::MakeHandle({f->alice.uid().AsUserOrTeam()}, {}, {}, {}, {});
  const base::Context ctx = base::Context::Background();
  f->id = f->server->GetForHandle(ctx, h, MergeStatus::Merged)->id;
  f->head = lt::FirstRevision(f->id, h, f->alice, lt::KeysOf({f->alice.device}), {});
  if (f->server->Put(ctx, f->head.rmds, f->head.extra)) std::abort();
  return f;
}

// Signed ahead, so that only the put is timed.
std::vector<lt::SignedRevision> Successors(const lt::SignedRevision& from, const lt::SigningDevice& by, int n) {
  std::vector<lt::SignedRevision> out;
  const lt::SignedRevision* prev = &from;
  for (int i = 0; i < n; ++i) {
    // NextRevision has finished reading prev before push_back can grow the vector and move its
    // elements. The next line then points prev at the new last element, so no stale pointer is
    // read.
    out.push_back(lt::NextRevision(*prev, by));
    prev = &out.back();
  }
  return out;
}

void BM_MDServerMemoryPut(benchmark::State& state) {
  auto f = NewFolder();
  const base::Context ctx = base::Context::Background();
  constexpr int kBatch = 256;
  // The first batch follows the head that NewFolder already put, so with the head as revision 1 it
  // holds revisions 2 to 257.
  std::vector<lt::SignedRevision> next = Successors(f->head, f->alice, kBatch);
  size_t i = 0;
  for (auto _ : state) {
    if (i == next.size()) {
      state.PauseTiming();
      // The new batch continues from the last revision put, 258 to 513 for the second one, so the
      // chain has no gap. It is built in full before the assignment replaces the vector that
      // next.back() refers to.
      next = Successors(next.back(), f->alice, kBatch);
      i = 0;
      state.ResumeTiming();
    }
    // Revisions must go in one by one in signing order, since each has to succeed the one put
    // before it. The server's history therefore grows through the whole run.
    if (f->server->Put(ctx, next[i].rmds, next[i].extra)) state.SkipWithError("put failed");
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MDServerMemoryPut);

// Checks one signed revision again and again. It is not put, so the server serves only to make the
// folder, and items per second here can be set beside those of BM_MDServerMemoryPut.
void BM_SignatureCheckAlone(benchmark::State& state) {
  auto f = NewFolder();
  const base::Context ctx = base::Context::Background();
  const lt::SignedRevision next = lt::NextRevision(f->head, f->alice);
  lt::FixedTeamChecker checker;
  for (auto _ : state) {
    benchmark::DoNotOptimize(next.rmds.IsValidAndSigned(ctx, *lt::TestCodec(), lt::TestCrypto(), checker,
                                                        next.extra.get()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignatureCheckAlone);

void BM_MDServerMemoryGetRange100(benchmark::State& state) {
  auto f = NewFolder();
  const base::Context ctx = base::Context::Background();
  const int history = static_cast<int>(state.range(0));
  lt::SignedRevision head = f->head;
  // Starts at 1 because the head already counts as one revision: a history of 100 takes 99 more
  // puts. This all happens before the timed loop.
  for (int i = 1; i < history; ++i) {
    head = lt::NextRevision(head, f->alice);
    if (f->server->Put(ctx, head.rmds, head.extra)) std::abort();
  }
  const tarnmd::Revision stop{history};
  // Both ends of the range are included: 10000 gives 9901 to 10000, and 100 gives 1 to 100. A
  // history under 100 would put start below the first revision.
  const tarnmd::Revision start{history - 99};
  for (auto _ : state) {
    auto got = f->server->GetRange(ctx, f->id, NullBranchID, MergeStatus::Merged, start, stop);
    // The size is checked too, so that a short answer is not timed as if it were a full range.
    if (!got.ok() || got->size() != 100) state.SkipWithError("range failed");
  }
}
BENCHMARK(BM_MDServerMemoryGetRange100)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

constexpr size_t kBlockSize = 512 * 1024;

void BM_BlockServerMemoryPut(benchmark::State& state) {
  const base::Context ctx = base::Context::Background();
  auto server = NewBlockServerMemory(logger::NewNull());
  const lt::TestBlock b = lt::MakeTestBlock(1, kBlockSize);
  const tlf::ID folder = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  // Names the same block ID and reference that the loop puts, so that each round can take its own
  // reference away again.
  tarnblock::ContextMap refs{{b.id, {lt::Ref(1, 0)}}};
  for (auto _ : state) {
    if (server->Put(ctx, folder, b.id, lt::Ref(1, 0), b.buf, lt::Half(1))) state.SkipWithError("put failed");
    // The reference is removed with the clock stopped, so the removal is not counted in the put's
    // time.
    state.PauseTiming();
    (void)server->RemoveBlockReferences(ctx, folder, refs);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_BlockServerMemoryPut);

// A put of bytes hashed in this process, as the journal's flush makes.
void BM_BlockServerMemoryPutHashed(benchmark::State& state) {
  const base::Context ctx = base::Context::Background();
  auto server = NewBlockServerMemory(logger::NewNull());
  const lt::TestBlock b = lt::MakeTestBlock(1, kBlockSize);
  // Hashed once ahead of the loop, so the timed put gets bytes whose hash is already known.
  // BM_BlockServerMemoryPut passes the plain buffer and the ID instead.
  const tarnblock::HashedBytes hashed = *tarnblock::HashedBytes::Hash(b.buf);
  const tlf::ID folder = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  // PutHashed is given no separate ID, so this removal relies on the hash of b.buf leading to
  // b.id.
  tarnblock::ContextMap refs{{b.id, {lt::Ref(1, 0)}}};
  for (auto _ : state) {
    if (server->PutHashed(ctx, folder, hashed, lt::Ref(1, 0), lt::Half(1))) state.SkipWithError("put failed");
    state.PauseTiming();
    (void)server->RemoveBlockReferences(ctx, folder, refs);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_BlockServerMemoryPutHashed);

void BM_BlockServerMemoryGet(benchmark::State& state) {
  const base::Context ctx = base::Context::Background();
  auto server = NewBlockServerMemory(logger::NewNull());
  const lt::TestBlock b = lt::MakeTestBlock(1, kBlockSize);
  const tlf::ID folder = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  // The block is stored once before timing, and the loop reads it back under this same reference.
  if (server->Put(ctx, folder, b.id, lt::Ref(1, 0), b.buf, lt::Half(1))) std::abort();
  for (auto _ : state) {
    auto got = server->Get(ctx, folder, b.id, lt::Ref(1, 0));
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_BlockServerMemoryGet);

void BM_Memcpy512KiB(benchmark::State& state) {
  // Both buffers are allocated and written here, so the timed copies do not pay for the first
  // touch of their memory.
  std::vector<uint8_t> from(kBlockSize, 7), to(kBlockSize);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBlockSize);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBlockSize);
}
BENCHMARK(BM_Memcpy512KiB);

}  // namespace
