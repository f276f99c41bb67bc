/*
 * Cuts the pointer list into chunks and lets a group of workers archive or delete them, gathering
 * the IDs whose live count fell to zero. The workers claim chunks through one atomic counter and
 * merge their results under one mutex. The merged values are read only after the group's Wait.
 */
#include "libtarn/fbm/chunked_downgrade.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/task_group.h"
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
  // Archiving reports no counts, so its ID list is always empty.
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
  // 41 pointers give the ranges [0,20), [20,40) and [40,41); the min keeps the last end inside the
  // list.
  for (size_t i = 0; i < ptrs.size(); i += kDowngradeChunkSize) {
    auto end = ptrs.begin() + static_cast<std::ptrdiff_t>(std::min(ptrs.size(), i + kDowngradeChunkSize));
    chunks.emplace_back(ptrs.begin() + static_cast<std::ptrdiff_t>(i), end);
  }
  if (chunks.empty()) return std::vector<tarnblock::ID>{};

  // The workers are the shared pool's, which keeps its threads between
  // downgrades: every written revision archives what it replaced.
  std::mutex mu;
  std::vector<tarnblock::ID> zeroRefCounts;
  size_t done = 0;
  std::atomic<size_t> next{0};
  base::Error err;
  {
    base::TaskGroup group(ctx, base::TaskGroup::Kind::kWait);
    const size_t numWorkers = std::min(chunks.size(), kMaxDowngradeWorkers);
    for (size_t w = 0; w < numWorkers; w++) {
      group.Go([&](const base::Context& wctx) -> base::Error {
        // next++ gives each chunk to one worker only. Done is checked after the claim, so a chunk
        // claimed then may stay unsent, and `done` ends up below the chunk count.
        for (size_t i = next++; i < chunks.size() && !wctx.Done().IsSet(); i = next++) {
          workerResult res = downgradeChunk(wctx, bops, log, tlf, chunks[i], archive);
          if (res.err) return res.err;
          std::lock_guard lock(mu);
          zeroRefCounts.insert(zeroRefCounts.end(), res.zeroRefCounts.begin(), res.zeroRefCounts.end());
          ++done;
        }
        return {};
      });
    }
    err = group.Wait();
  }
  // A chunk's own error is reported before the count is looked at, and the IDs gathered so far are
  // not returned.
  TARN_RETURN_IF_ERROR(err);
  // Workers stop early only when the caller's context ended.
  if (done < chunks.size()) return ctx.Err() ? ctx.Err() : base::Error(base::NewError("downgrade stopped early"));
  return zeroRefCounts;
}

}  // namespace libtarn
