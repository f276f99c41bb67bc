// What a journal write costs in durable file writes: each test's journal rate
// as a share of the rate of one whole-file replacement (written, flushed,
// renamed, folder synced: two disk waits) of the same bytes on the same disk,
// the two taken in turn. A journal write touches several files, so the share
// is below 1; the fewer separate waits for the disk it makes, the higher it
// is. The journal runs also count their syncs per item. A batch puts as many
// blocks as one file batch takes, against as many whole-file writes. Apart,
// a flush's read of a batch of this process's own puts against the same
// batch read back from disk and hashed, as after a restart.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "ioutil/fs.h"
#include "ioutil/replace_file.h"
#include "ioutil/testing/file_faults.h"
#include "ioutil/write_file.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/storage/disk_journal.h"
#include "libtarn/storage/testing/fixtures.h"
#include "logger/single_context.h"
#include "ratio_reporter.h"
#include "tarnblock/hashed_bytes.h"
#include "tarnblock/id.h"
#include "tarnmd/revision.h"

namespace {

constexpr size_t kBlockBytes = 4096;

struct Record {
  std::string Name;
  int64_t N = 0;
  TARN_CODEC_RECORD(Record, TARN_CODEC_FIELD(Name, "Name"), TARN_CODEC_FIELD(N, "N"));
};

// A fresh folder on the disk the journals use, removed afterwards.
class Folder {
 public:
  Folder() : path_(ioutil::TempDir("", "journal-bench-").value()) {}
  ~Folder() { (void)ioutil::RemoveAll(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A block whose bytes start with `n`, so that every put stores new data.
base::Bytes BlockBytes(uint64_t n) {
  base::Bytes buf;
  for (size_t i = 0; i < kBlockBytes; ++i) buf.push_back(static_cast<uint8_t>(i * 7));
  std::memcpy(buf.data(), &n, sizeof n);
  return buf;
}

using Clock = std::chrono::steady_clock;

// Counts the disk waits (file and folder syncs) of the calls in its scope.
class SyncCounter {
 public:
  SyncCounter() : calls_(Counting(&syncs_)) {}
  int64_t syncs() const { return syncs_; }

 private:
  static ioutil::FileCalls Counting(int64_t* syncs) {
    ioutil::FileCalls calls = ioutil::SystemCalls();
    calls.fsync = [syncs](int fd) {
      ++*syncs;
      return ::fsync(fd);
    };
    return calls;
  }
  int64_t syncs_ = 0;
  ioutil::testing::ScopedFileCalls calls_;
};

// A journal write of `items` items and the baseline's as many whole-file
// replacements, taken in turn so that both see the same load on a shared
// disk; the run reports the journal's time or the baseline's, and the
// journal's syncs per item.
template <typename Write>
void Alternate(benchmark::State& state, bool journal, size_t size, Write write, size_t items = 1) {
  Folder folder;
  const std::vector<uint8_t> data(size, 0x5a);
  uint64_t n = 0;
  int64_t syncs = 0;
  for (auto _ : state) {
    const uint64_t first = n + 1;
    n += items;
    const auto t0 = Clock::now();
    SyncCounter counter;
    if (!write(first)) return state.SkipWithError("journal write failed");
    syncs += counter.syncs();
    const auto t1 = Clock::now();
    for (uint64_t i = first; i <= n; ++i) {
      if (ioutil::WriteFile(folder.path() + "/f" + std::to_string(i), data, 0600)) {
        return state.SkipWithError("file write failed");
      }
    }
    const auto t2 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(journal ? t1 - t0 : t2 - t1).count());
  }
  const double done = static_cast<double>(state.iterations()) * static_cast<double>(items);
  state.SetItemsProcessed(static_cast<int64_t>(done));
  state.counters["syncs_per_item"] = benchmark::Counter(static_cast<double>(syncs) / done);
}

// The server half every benchmark put carries.
tarncrypto::BlockCryptKeyServerHalf BenchServerHalf() {
  tarncrypto::Byte32 half{};
  half.fill(1);
  return tarncrypto::MakeBlockCryptKeyServerHalf(half);
}

// New blocks put one at a time (`batch` 1), or `batch` of them in one call
// as a sync's puts reach the journal at once.
void BlockPuts(benchmark::State& state, bool journal, size_t batch) {
  Folder folder;
  const base::Context ctx = base::Context::Background();
  auto j = libtarn::makeBlockJournal(ctx, libtarn::testing::Codec(), folder.path(), logger::NewNull());
  if (!j.ok()) return state.SkipWithError("no journal");
  const auto serverHalf = BenchServerHalf();
  Alternate(
      state, journal, kBlockBytes,
      [&](uint64_t first) {
        std::vector<base::Bytes> bufs;
        std::vector<libtarn::blockPut> puts;
        bufs.reserve(batch);
        for (uint64_t i = 0; i < batch; ++i) bufs.push_back(BlockBytes(first + i));
        for (const base::Bytes& buf : bufs) {
          puts.push_back({tarnblock::MakePermanentID(buf).value(), libtarn::testing::Ref(1, 0), &buf, &serverHalf});
        }
        if (batch == 1) return (*j)->putData(ctx, puts[0].id, puts[0].context, bufs[0], serverHalf).ok();
        for (const base::Result<bool>& put : (*j)->putValidatedBlocks(ctx, puts)) {
          if (!put.ok()) return false;
        }
        return true;
      },
      batch);
}

void Append(benchmark::State& state, bool journal) {
  Folder folder;
  auto j = libtarn::makeDiskJournal<Record>(libtarn::testing::Codec(), folder.path() + "/j");
  if (!j.ok()) return state.SkipWithError("no journal");
  Alternate(state, journal, 32, [&](uint64_t n) {
    return j->appendJournalEntry(std::nullopt, Record{"entry", static_cast<int64_t>(n)}).ok();
  });
}

// A flush's read of a batch of 512 KiB puts: this process's own puts, sent
// as they were hashed, against the same puts read back from their files and
// hashed again, as after a restart.
void FlushRead(benchmark::State& state, bool own) {
  constexpr size_t kLeafBytes = size_t{512} << 10;
  Folder folder;
  const base::Context ctx = base::Context::Background();
  auto j = libtarn::makeBlockJournal(ctx, libtarn::testing::Codec(), folder.path(), logger::NewNull());
  if (!j.ok()) return state.SkipWithError("no journal");
  const auto serverHalf = BenchServerHalf();
  std::vector<tarnblock::HashedBytes> blocks;
  std::vector<libtarn::blockPut> puts;
  for (uint64_t i = 0; i < libtarn::kMaxPutsPerBatch; ++i) {
    base::Bytes buf(kLeafBytes, static_cast<uint8_t>(i));
    std::memcpy(buf.data(), &i, sizeof i);
    blocks.push_back(tarnblock::HashedBytes::Hash(std::move(buf)).value());
  }
  for (const tarnblock::HashedBytes& b : blocks) {
    puts.push_back({b.id(), libtarn::testing::Ref(1, 0), &b.bytes(), &serverHalf, false, own ? &b : nullptr});
  }
  for (const base::Result<bool>& put : (*j)->putValidatedBlocks(ctx, puts)) {
    if (!put.ok()) return state.SkipWithError("put failed");
  }
  if ((*j)->markMDRevision(ctx, tarnmd::Revision{1}, false)) return state.SkipWithError("no marker");
  const libtarn::journalOrdinal end{*(*j)->end()};
  for (auto _ : state) {
    auto read = (*j)->readNextEntriesToFlush(ctx, end, libtarn::kMaxPutsPerBatch + 1);
    if (!read.ok()) return state.SkipWithError("read failed");
    auto checked = std::move(*read).check(ctx);
    if (!checked.ok() || !checked->has_value()) return state.SkipWithError("check failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks.size() * kLeafBytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<std::string> tests = {"BlockPut4KiB", "BlockPutBatch4KiB", "Append"};
  const auto add = [](const std::string& name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);
  };
  constexpr size_t kBatch = libtarn::kMaxPutsPerBatch;
  add("BlockPut4KiB/journal", [](benchmark::State& s) { BlockPuts(s, true, 1); });
  add("BlockPut4KiB/file", [](benchmark::State& s) { BlockPuts(s, false, 1); });
  add("BlockPutBatch4KiB/journal", [](benchmark::State& s) { BlockPuts(s, true, kBatch); });
  add("BlockPutBatch4KiB/file", [](benchmark::State& s) { BlockPuts(s, false, kBatch); });
  add("Append/journal", [](benchmark::State& s) { Append(s, true); });
  add("Append/file", [](benchmark::State& s) { Append(s, false); });
  benchmark::RegisterBenchmark("FlushRead512KiB/own", [](benchmark::State& s) { FlushRead(s, true); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FlushRead512KiB/reread", [](benchmark::State& s) { FlushRead(s, false); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(tests, "journal", "file");
  reporter.PrintRatios({"FlushRead512KiB"}, "own", "reread");
  benchmark::Shutdown();
  return 0;
}
