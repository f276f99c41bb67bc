// Sequential 1 MiB and 4 KiB writes, sequential 1 MiB reads and random 4 KiB
// reads of one file, through the Dokan library's mount of the in-memory test
// file system and on tmpfs (one mounted for the run where this process may mount, else /dev/shm;
// the report says which), with the ratio of the two at the end.
//
// Reads drop the pages they are about to read from the page cache first, so
// that the mount's reads reach the library instead of the kernel's cache
// (tmpfs keeps its pages regardless: they are its only copy).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/dokan1/testing/library.h"
#include "platform/dokan1/testing/memfs.h"
#include "platform/dokan1/testing/mounted_fs.h"
#include "platform/dokan1/testing/tmpfs_directory.h"

namespace {

constexpr size_t kFileSize = 64 << 20;
constexpr size_t kLarge = 1 << 20;
constexpr size_t kSmall = 4 << 10;

struct Target {
  std::string name;
  std::string dir;
};

class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT, 0644)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool Fill(int fd) {
  std::vector<char> block(kLarge, 'x');
  for (size_t at = 0; at < kFileSize; at += kLarge) {
    if (pwrite(fd, block.data(), kLarge, at) != static_cast<ssize_t>(kLarge)) return false;
  }
  return true;
}

void SequentialWrite(benchmark::State& state, const Target* target, size_t size) {
  File file(target->dir + "/write.bin");
  std::vector<char> block(size, 'w');
  size_t at = 0;
  for (auto _ : state) {
    if (pwrite(file.fd(), block.data(), size, at) != static_cast<ssize_t>(size)) {
      return state.SkipWithError("write failed");
    }
    at = (at + size) % kFileSize;
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void Read(benchmark::State& state, const Target* target, size_t size, bool random) {
  File file(target->dir + "/read.bin");
  if (!Fill(file.fd())) return state.SkipWithError("filling the file failed");
  if (random) posix_fadvise(file.fd(), 0, 0, POSIX_FADV_RANDOM);
  std::vector<char> block(size);
  std::mt19937_64 rng(1);
  size_t at = 0;
  for (auto _ : state) {
    if (random) at = (rng() % (kFileSize / size)) * size;
    posix_fadvise(file.fd(), at, size, POSIX_FADV_DONTNEED);
    if (pread(file.fd(), block.data(), size, at) != static_cast<ssize_t>(size)) {
      return state.SkipWithError("read failed");
    }
    if (!random) at = (at + size) % kFileSize;
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// Keeps each run's rate so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios(const std::vector<std::string>& tests) const {
    std::printf("\nthrough the mount, as a share of tmpfs:\n");
    for (const std::string& test : tests) {
      auto mount = rates_.find(test + "/dokan");
      auto tmpfs = rates_.find(test + "/tmpfs");
      if (mount == rates_.end() || tmpfs == rates_.end() || tmpfs->second == 0) continue;
      std::printf("  %-24s %8.1f MiB/s vs %8.1f MiB/s  ratio %.3f\n", test.c_str(),
                  mount->second / (1 << 20), tmpfs->second / (1 << 20),
                  mount->second / tmpfs->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto library = dokan1::testing::LoadLibrary();
  if (!library.ok()) {
    std::fprintf(stderr, "dokan bench: %s\n", library.error().Message().c_str());
    return 1;
  }
  // Only a machine that cannot mount at all is a reason not to measure.
  if (auto reason = dokan1::testing::MountedFs::MachineCannotMount()) {
    std::printf("dokan bench: %s\n", reason->c_str());
    return 0;
  }
  dokan1::testing::MemFs fs(*library);
  auto mount = std::make_unique<dokan1::testing::MountedFs>(*library, fs);
  if (const int code = mount->Mount(); code != DOKAN_SUCCESS) {
    std::fprintf(stderr, "dokan bench: mounting failed with %d\n", code);
    return 1;
  }
  const std::unique_ptr<dokan1::testing::TmpfsDirectory> tmpfs =
      dokan1::testing::TmpfsDirectory::Make();
  std::vector<Target> targets = {{"dokan", mount->path()}};
  if (tmpfs != nullptr) {
    std::printf("dokan bench: the baseline is %s\n", tmpfs->description().c_str());
    targets.push_back({"tmpfs", tmpfs->path()});
  } else {
    std::printf("dokan bench: no tmpfs to compare with here; the mount alone is measured\n");
  }
  for (const Target& target : targets) {
    const Target* t = &target;
    // Wall time: the mount's work is done on the library's threads.
    benchmark::RegisterBenchmark(("SequentialWrite1MiB/" + t->name).c_str(),
                                 [t](benchmark::State& s) { SequentialWrite(s, t, kLarge); })
        ->UseRealTime();
    benchmark::RegisterBenchmark(("SequentialWrite4KiB/" + t->name).c_str(),
                                 [t](benchmark::State& s) { SequentialWrite(s, t, kSmall); })
        ->UseRealTime();
    benchmark::RegisterBenchmark(("SequentialRead1MiB/" + t->name).c_str(),
                                 [t](benchmark::State& s) { Read(s, t, kLarge, false); })
        ->UseRealTime();
    benchmark::RegisterBenchmark(("RandomRead4KiB/" + t->name).c_str(),
                                 [t](benchmark::State& s) { Read(s, t, kSmall, true); })
        ->UseRealTime();
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(
      {"SequentialWrite1MiB", "SequentialWrite4KiB", "SequentialRead1MiB", "RandomRead4KiB"});
  benchmark::Shutdown();

  for (const char* name : {"/write.bin", "/read.bin"}) unlink((mount->path() + name).c_str());
  mount.reset();
  return 0;
}
