// Sequential 1 MiB and 4 KiB writes, sequential 1 MiB reads and random 4 KiB
// reads of one file, through the Dokan library's mount of the in-memory test
// file system and on tmpfs (one mounted for the run where this process may mount, else /dev/shm;
// the report says which), with the ratio of the two at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "file_io.h"
#include "platform/dokan1/testing/library.h"
#include "platform/dokan1/testing/memfs.h"
#include "platform/dokan1/testing/mounted_fs.h"
#include "platform/dokan1/testing/tmpfs_directory.h"
#include "ratio_reporter.h"

namespace {

struct Target {
  std::string name;
  std::string dir;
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
                                 [t](benchmark::State& s) { bench::SequentialWrite(s, t->dir, bench::kLarge); })
        ->UseRealTime();
    benchmark::RegisterBenchmark(("SequentialWrite4KiB/" + t->name).c_str(),
                                 [t](benchmark::State& s) { bench::SequentialWrite(s, t->dir, bench::kSmall); })
        ->UseRealTime();
    benchmark::RegisterBenchmark(("SequentialRead1MiB/" + t->name).c_str(),
                                 [t](benchmark::State& s) { bench::Read(s, t->dir, bench::kLarge, false); })
        ->UseRealTime();
    benchmark::RegisterBenchmark(("RandomRead4KiB/" + t->name).c_str(),
                                 [t](benchmark::State& s) { bench::Read(s, t->dir, bench::kSmall, true); })
        ->UseRealTime();
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(
      {"SequentialWrite1MiB", "SequentialWrite4KiB", "SequentialRead1MiB", "RandomRead4KiB"}, "dokan", "tmpfs");
  benchmark::Shutdown();

  bench::RemoveFiles(mount->path());
  mount.reset();
  return 0;
}
