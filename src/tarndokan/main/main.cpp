// tarndokan: mounts the file system as a drive and runs until interrupted.
#include <malloc.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_pools.h"
#include "env/context.h"
#include "libdokan/start.h"
#include "tarndokan/entry.h"
#include "tarndokan/startup_stderr.h"

namespace {

// Blocks, their sealed forms and the journal's reads are buffers of half a
// megabyte and more, made and freed many times a second while files are
// written. Above the allocator's default threshold each came from a fresh
// mapping, whose pages the kernel zeroed and faulted in one by one (a fifth
// of the drive's time in a large write); kept in the heap, freed ones are
// used again. A heap keeps at most this much free at its top.
constexpr int kLargeBufferBytes = 32 << 20;
// The caches keep what the drive writes, so its heap keeps growing; grown by
// the default step, the main heap asked the kernel for more room every few
// hundred kilobytes. The room is only mapped: pages cost memory once touched.
constexpr int kHeapGrowthBytes = 8 << 20;

void keepLargeBuffers() {
  (void)mallopt(M_MMAP_THRESHOLD, kLargeBufferBytes);
  (void)mallopt(M_TRIM_THRESHOLD, kLargeBufferBytes);
  (void)mallopt(M_TOP_PAD, kHeapGrowthBytes);
}

}  // namespace

int main(int argc, char** argv) {
  keepLargeBuffers();
  const tarndokan::StartupStderr startupStderr;
  // Ends the shared pools once the drive has shut down, before static
  // destructors run.
  base::SharedPoolsScope pools;
  // The connection to the local service ends first: its read loop runs on
  // one of the pools.
  env::ServiceSocketScope serviceSocket;
  tarndokan::Entry entry;
  entry.newContext = []() -> base::Result<std::shared_ptr<libtarn::Context>> {
    base::Result<std::shared_ptr<env::Context>> ctx = env::NewContext();
    if (!ctx.ok()) return ctx.error();
    return std::shared_ptr<libtarn::Context>(std::move(ctx).value());
  };
  entry.start = [](libdokan::StartOptions options, std::shared_ptr<libtarn::Context> ctx) {
    return libdokan::Start(std::move(options), std::move(ctx));
  };
  entry.out = &std::cout;
  entry.err = &std::cerr;
  entry.errAtStart = [&startupStderr](std::string_view line) { startupStderr.TellIfMoved(line); };
  return tarndokan::Main(std::vector<std::string>(argv + 1, argv + argc), entry);
}
