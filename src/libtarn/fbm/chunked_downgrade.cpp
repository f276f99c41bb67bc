#include "libtarn/fbm/chunked_downgrade.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/bounded_queue.h"
#include "libtarn/blocks/block_ops.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

struct workerResult {
  std::vector<tarnblock::ID> zeroRefCounts;
  base::Error err;
};

workerResult downgradeChunk(const base::Context& ctx, BlockOps& bops, logger::Logger& log, const tlf::ID& tlf,
                            const std::vector<BlockPointer>& chunk, bool archive) {
  log.CDebugf(ctx, "Downgrading chunk of %d pointers", chunk.size());
  if (archive) return {{}, bops.Archive(ctx, tlf, chunk)};
  auto liveCounts = bops.Delete(ctx, tlf, chunk);
  if (!liveCounts.ok()) return {{}, liveCounts.error()};
  workerResult res;
  for (const auto& [id, count] : liveCounts.value()) {
    if (count == 0) res.zeroRefCounts.push_back(id);
  }
  return res;
}

}  // namespace

base::Result<std::vector<tarnblock::ID>> doChunkedDowngrades(const base::Context& ctx, BlockOps& bops,
                                                             logger::Logger& log, const tlf::ID& tlf,
                                                             const std::vector<BlockPointer>& ptrs, bool archive) {
  log.CDebugf(ctx, "Downgrading %d pointers (archive=%t)", ptrs.size(), archive);
  std::vector<std::vector<BlockPointer>> chunks;
  for (size_t i = 0; i < ptrs.size(); i += kDowngradeChunkSize) {
    auto end = ptrs.begin() + static_cast<std::ptrdiff_t>(std::min(ptrs.size(), i + kDowngradeChunkSize));
    chunks.emplace_back(ptrs.begin() + static_cast<std::ptrdiff_t>(i), end);
  }
  if (chunks.empty()) return std::vector<tarnblock::ID>{};

  auto [workCtx, cancel] = ctx.WithCancel();
  base::BoundedQueue<workerResult> results(chunks.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  const size_t numWorkers = std::min(chunks.size(), kMaxDowngradeWorkers);
  for (size_t w = 0; w < numWorkers; w++) {
    workers.emplace_back([&, wctx = workCtx] {
      for (size_t i = next++; i < chunks.size(); i = next++) {
        // Room for every chunk's result: never waits.
        (void)results.TrySend(downgradeChunk(wctx, bops, log, tlf, chunks[i], archive));
        if (wctx.Done().IsSet()) return;
      }
    });
  }
  auto finish = [&] {
    cancel();
    for (std::thread& t : workers) t.join();
  };

  std::vector<tarnblock::ID> zeroRefCounts;
  for (size_t received = 0; received < chunks.size(); received++) {
    // Every chunk is taken and answered unless a worker saw the context end,
    // which only follows a failure below or the caller's own cancellation.
    auto res = results.Receive(ctx);
    if (!res.ok()) {
      finish();
      return res.error();
    }
    if (res.value().err) {
      finish();
      return res.value().err;
    }
    zeroRefCounts.insert(zeroRefCounts.end(), res.value().zeroRefCounts.begin(), res.value().zeroRefCounts.end());
  }
  finish();
  return zeroRefCounts;
}

}  // namespace libtarn
