// Through the facade of a registry on the in-memory servers, with the
// background flusher on: creating files of 1 KiB each, 10,000 nested 100 to
// a directory and 2,000 flat in the root (10,000 names would take the root
// past the 512 KiB a directory may hold), then one SyncAll (wall time, and
// the revisions it took); and 4 KiB writes at random offsets of a 16 MiB file
// from 1 and 8 threads (p50 and p99 per write); and renaming every file of a
// directory of 1,000, within it and into another directory of 1,000 (the CPU
// time of the whole process). Each against the same work on tmpfs, as a ratio
// of rates.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "libtarn/context/delayed_cancellation.h"
#include "memory_drive.h"
#include "ratio_reporter.h"

namespace {

using namespace libtarn;
using Clock = std::chrono::steady_clock;

// As the drive gives its calls: a sync's metadata put outlives a cancellation
// for the grace period.
const base::Context kCtx = BackgroundContextWithCancellationDelayer();
// At kPerDir files each, these fill 10,000 / 100 = 100 directories.
constexpr int kNestedFiles = 10'000;
constexpr int kFlatFiles = 2'000;
constexpr int kPerDir = 100;
constexpr size_t kFileBytes = 1024;
constexpr size_t kWriteBytes = 4096;
// 16,777,216 bytes, which is 4096 blocks of kWriteBytes.
constexpr int64_t kBigFileBytes = 16 << 20;
constexpr int kWritesPerThread = 2000;
constexpr int kRenamed = 1000;

void Check(const base::Error& err) {
  if (err) bench::Fail(err.Message());
}

std::string TmpfsRoot() { return std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp"; }

// The folder's current revision; the difference between two readings is the number of revisions
// made in between.
int64_t Revision(bench::Drive& d) {
  base::Result<FolderStatusAndSignal> s = d.config->TARNOps()->FolderStatus(kCtx, d.rootNode->GetFolderBranch());
  if (!s.ok()) bench::Fail(s.error().Message());
  return s->status.Revision;
}

// The directory of file `i`: the root, or one of 100 subdirectories.
NodePtr DirFor(bench::Drive& d, std::vector<NodePtr>& dirs, bool nested, int i) {
  if (!nested) return d.rootNode;
  // Files 0 to 99 give 0, and file 250 gives 2.
  const size_t k = static_cast<size_t>(i / kPerDir);
  // Directories are made on demand, which relies on callers asking for files in rising order from
  // 0 with an initially empty `dirs`: then `k` is at most one past the last directory. Jumping
  // ahead would index beyond the vector.
  if (k == dirs.size()) {
    auto made = d.config->TARNOps()->CreateDir(kCtx, d.rootNode, "d" + std::to_string(k));
    if (!made.ok()) bench::Fail(made.error().Message());
    dirs.push_back(made->node);
  }
  return dirs[k];
}

int FilesFor(bool nested) { return nested ? kNestedFiles : kFlatFiles; }

void BM_CreateWrite_Engine(benchmark::State& state) {
  // The benchmark's argument: 0 for flat, 1 for nested.
  const bool nested = state.range(0) != 0;
  const int files = FilesFor(nested);
  const std::vector<uint8_t> data(kFileBytes, 0x5a);
  int64_t revisions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new drive for each iteration, because the same file names are created again. Building it
    // is not timed.
    auto d = std::make_unique<bench::Drive>();
    TARNOps& ops = *d->config->TARNOps();
    // Read once the drive is up, so that revisions from its set-up are not counted.
    const int64_t before = Revision(*d);
    std::vector<NodePtr> dirs;
    state.ResumeTiming();
    for (int i = 0; i < files; ++i) {
      auto f = ops.CreateFile(kCtx, DirFor(*d, dirs, nested, i), "f" + std::to_string(i), false, Excl::Unset);
      if (!f.ok()) bench::Fail(f.error().Message());
      Check(ops.Write(kCtx, f->node, data, 0));
    }
    // Inside the timed part, so the rate covers syncing the files as well as accepting the writes.
    // It also has to precede the second Revision call, or changes still unsynced would be missing
    // from the count.
    Check(ops.SyncAll(kCtx, d->rootNode->GetFolderBranch()));
    state.PauseTiming();
    revisions += Revision(*d) - before;
    // The nodes are released before the drive they came from.
    dirs.clear();
    d.reset();
    state.ResumeTiming();
  }
  // kAvgIterations divides the sum by the iterations, giving revisions per pass.
  state.counters["revisions"] = benchmark::Counter(static_cast<double>(revisions), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * files);
}

void BM_CreateWrite_Tmpfs(benchmark::State& state) {
  const bool nested = state.range(0) != 0;
  const int files = FilesFor(nested);
  const std::vector<uint8_t> data(kFileBytes, 0x5a);
  for (auto _ : state) {
    state.PauseTiming();
    std::string root = TmpfsRoot() + "/tarn-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so from here on `root` holds the real directory name.
    if (mkdtemp(root.data()) == nullptr) bench::Fail("mkdtemp");
    state.ResumeTiming();
    for (int i = 0; i < files; ++i) {
      std::string dir = root;
      if (nested) {
        dir += "/d" + std::to_string(i / kPerDir);
        // The first file of each hundred (0, 100, 200 and so on) makes the directory, within the
        // timed part as in DirFor.
        if (i % kPerDir == 0) std::filesystem::create_directory(dir);
      }
      const int fd = open((dir + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
      // A short write counts as a failure too.
      if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) bench::Fail("write");
      close(fd);
    }
    state.PauseTiming();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * files);
}

// Per-write latencies of `threads` writers, each doing kWritesPerThread
// writes at 4 KiB-aligned random offsets through `write`.
template <typename WriteFn>
void RandomWrites(benchmark::State& state, WriteFn write) {
  // The writers are started here and not through the library's Threads setting, so the benchmark
  // function itself runs once and can gather all latencies in one place.
  const int threads = static_cast<int>(state.range(0));
  std::vector<double> micros;
  std::mutex mu;
  for (auto _ : state) {
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&, t] {
        // Seeded by thread number alone, so the engine and tmpfs runs write to the same sequence
        // of offsets.
        std::mt19937_64 rng(static_cast<uint64_t>(t) + 1);
        // Blocks 0 to 4095. The last starts at 16,773,120 and ends exactly at the end of the file,
        // so no write makes it grow.
        std::uniform_int_distribution<int64_t> block(0, kBigFileBytes / static_cast<int64_t>(kWriteBytes) - 1);
        const std::vector<uint8_t> data(kWriteBytes, static_cast<uint8_t>(t));
        // Each writer records into its own vector and takes the lock once, after its last write,
        // so that bookkeeping adds no contention to the latencies.
        std::vector<double> mine;
        mine.reserve(kWritesPerThread);
        for (int i = 0; i < kWritesPerThread; ++i) {
          const auto start = Clock::now();
          write(data, block(rng) * static_cast<int64_t>(kWriteBytes));
          mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        std::lock_guard lock(mu);
        micros.insert(micros.end(), mine.begin(), mine.end());
      });
    }
    // Joining is required before `writers` goes out of scope, since destroying a joinable thread
    // ends the process. It also makes `micros` complete before it is sorted.
    for (std::thread& w : writers) w.join();
  }
  std::sort(micros.begin(), micros.end());
  // The index is rounded down: with 2,000 samples, p50 is element 999 and p99 element 1979. The
  // empty case is handled first because size() - 1 would wrap around.
  const auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * threads * kWritesPerThread);
}

void BM_RandomWrites_Engine(benchmark::State& state) {
  bench::Drive d;
  TARNOps& ops = *d.config->TARNOps();
  auto f = ops.CreateFile(kCtx, d.rootNode, "big", false, Excl::Unset);
  if (!f.ok()) bench::Fail(f.error().Message());
  // Gives the file its full size first, so the random writes all fall inside it. This and the sync
  // run before the timed loop starts.
  Check(ops.Truncate(kCtx, f->node, kBigFileBytes));
  Check(ops.SyncAll(kCtx, d.rootNode->GetFolderBranch()));
  // Called from all the writers at once on the same node. Capturing by reference works because
  // RandomWrites joins its threads before returning.
  RandomWrites(state, [&](std::span<const uint8_t> data, int64_t off) { Check(ops.Write(kCtx, f->node, data, off)); });
}

void BM_RandomWrites_Tmpfs(benchmark::State& state) {
  // The process id keeps simultaneous runs apart.
  const std::string name = TmpfsRoot() + "/tarn-bench-random-" + std::to_string(getpid());
  const int fd = open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
  // ftruncate sets the size without writing data, so on tmpfs a page is allocated at the first
  // write to it.
  if (fd < 0 || ftruncate(fd, kBigFileBytes) != 0) bench::Fail("tmpfs file");
  RandomWrites(state, [&](std::span<const uint8_t> data, int64_t off) {
    // pwrite takes its offset as an argument, so the threads can share one descriptor without
    // disturbing a common file position.
    if (pwrite(fd, data.data(), data.size(), off) != static_cast<ssize_t>(data.size())) bench::Fail("pwrite");
  });
  close(fd);
  std::filesystem::remove(name);
}

// Makes `dir` hold kRenamed empty files named `prefix` and a number.
void Fill(TARNOps& ops, const NodePtr& dir, const std::string& prefix) {
  for (int i = 0; i < kRenamed; ++i) {
    auto f = ops.CreateFile(kCtx, dir, prefix + std::to_string(i), false, Excl::Unset);
    if (!f.ok()) bench::Fail(f.error().Message());
  }
}

NodePtr MakeDir(TARNOps& ops, const NodePtr& parent, const std::string& name) {
  auto made = ops.CreateDir(kCtx, parent, name);
  if (!made.ok()) bench::Fail(made.error().Message());
  return made->node;
}

// Renames each file of a directory of kRenamed, to a new name in it or, with
// an argument of 1, into another directory of kRenamed files.
void BM_Rename_Engine(benchmark::State& state) {
  const bool across = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Renaming uses up the "f" names, so each iteration needs a new drive.
    auto d = std::make_unique<bench::Drive>();
    TARNOps& ops = *d->config->TARNOps();
    const NodePtr from = MakeDir(ops, d->rootNode, "a");
    // Within one directory both names refer to the same node, and the target must then not be
    // filled a second time.
    const NodePtr to = across ? MakeDir(ops, d->rootNode, "b") : from;
    Fill(ops, from, "f");
    if (across) Fill(ops, to, "g");
    // Syncs the newly created files before the clock starts, so that this work is not charged to
    // the renames.
    Check(ops.SyncAll(kCtx, d->rootNode->GetFolderBranch()));
    state.ResumeTiming();
    // "f7" becomes "r7". Neither Fill uses the prefix "r", so no rename replaces an existing file;
    // across directories the target grows from 1,000 to 2,000 entries.
    for (int i = 0; i < kRenamed; ++i) Check(ops.Rename(kCtx, from, "f" + std::to_string(i), to, "r" + std::to_string(i)));
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRenamed);
}

void BM_Rename_Tmpfs(benchmark::State& state) {
  const bool across = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string root = TmpfsRoot() + "/tarn-bench-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) bench::Fail("mkdtemp");
    const std::string from = root + "/a";
    const std::string to = across ? root + "/b" : from;
    std::filesystem::create_directory(from);
    // When both paths are the same this does nothing, as create_directory does not treat an
    // existing directory as an error.
    std::filesystem::create_directory(to);
    for (int i = 0; i < kRenamed; ++i) {
      // The temporary stream creates an empty file and closes it at the end of the statement.
      std::ofstream(from + "/f" + std::to_string(i));
      if (across) std::ofstream(to + "/g" + std::to_string(i));
    }
    state.ResumeTiming();
    for (int i = 0; i < kRenamed; ++i) {
      const std::string n = std::to_string(i);
      if (std::rename((from + "/f" + n).c_str(), (to + "/r" + n).c_str()) != 0) bench::Fail("rename");
    }
    state.PauseTiming();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRenamed);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Each pair is a test name and the argument its benchmark reads with state.range(0). The name
  // gets "/engine" or "/tmpfs" added on registration, and goes bare into `tests` for PrintRatios
  // to match the two sides.
  const std::vector<std::pair<std::string, int>> createTests = {{"CreateWrite2kFlat", 0}, {"CreateWrite10kNested", 1}};
  const std::vector<std::pair<std::string, int>> writeTests = {{"RandomWrite4KiB1Thread", 1},
                                                               {"RandomWrite4KiB8Threads", 8}};
  std::vector<std::string> tests;
  for (const auto& [test, arg] : createTests) {
    tests.push_back(test);
    // One iteration is enough, as a single pass already creates thousands of files.
    benchmark::RegisterBenchmark((test + "/engine").c_str(), BM_CreateWrite_Engine)
        ->Arg(arg)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((test + "/tmpfs").c_str(), BM_CreateWrite_Tmpfs)
        ->Arg(arg)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  for (const auto& [test, threads] : writeTests) {
    tests.push_back(test);
    // Wall time matters here because the writes happen on threads the library does not measure.
    benchmark::RegisterBenchmark((test + "/engine").c_str(), BM_RandomWrites_Engine)
        ->Arg(threads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((test + "/tmpfs").c_str(), BM_RandomWrites_Tmpfs)
        ->Arg(threads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  const std::vector<std::pair<std::string, int>> renameTests = {{"Rename1kWithinDir", 0}, {"Rename1kAcrossDirs", 1}};
  for (const auto& [test, arg] : renameTests) {
    tests.push_back(test);
    // Counts the CPU time of all threads, so work the engine does in the background during the
    // renames is included.
    benchmark::RegisterBenchmark((test + "/engine").c_str(), BM_Rename_Engine)
        ->Arg(arg)->Iterations(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((test + "/tmpfs").c_str(), BM_Rename_Tmpfs)
        ->Arg(arg)->Iterations(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the run, when the reporter has seen the results of both sides.
  reporter.PrintRatios(tests, "engine", "tmpfs");
  benchmark::Shutdown();
  return 0;
}
