/*
 * Keeps the last fetched root with its fetch time and leaves it to a fetchDecider whether a caller
 * is served from it, starts a refresh or waits for one. Get hands over the cached timestamp, and a
 * fetch that is due runs getAndCache, which stores its result under the write lock. The fetch
 * callback co-owns this state, so it can finish after its caller has left.
 */
#include "libtarn/md/merkle_root.h"

#include "base/rw_mutex.h"

namespace libtarn {

struct EventuallyConsistentMerkleRoot::Shared {
  std::shared_ptr<const clockGetter> clocks;
  std::shared_ptr<logger::Logger> log;
  std::shared_ptr<merkleRootGetter> getter;
  base::RWMutex mu;
  Cached cached;

  Cached getCached() {
    base::ReadGuard guard(mu);
    return cached;
  }

  base::Error getAndCache(const base::Context& ctx) {
    base::Error err = fetchAndStore(ctx);
    log->CDebugf(ctx, "getAndCache: error=%v", err);
    return err;
  }

  base::Error fetchAndStore(const base::Context& ctx) {
    TARN_ASSIGN_OR_RETURN(oxbeam1::MerkleRootV2 root, getter->GetCurrentMerkleRoot(ctx));
    // Taken only after the fetch, so readers are not held up by it; a failed fetch has already
    // returned and leaves the old pair whole.
    base::WriteGuard guard(mu);
    cached.root = std::move(root);
    cached.timestamp = clocks->Clock()->Now();
    return {};
  }
};

namespace {

std::shared_ptr<EventuallyConsistentMerkleRoot::Shared> MakeShared(std::shared_ptr<const clockGetter> clocks,
                                                                   std::shared_ptr<logger::Logger> log,
                                                                   std::shared_ptr<merkleRootGetter> getter) {
  auto shared = std::make_shared<EventuallyConsistentMerkleRoot::Shared>();
  shared->clocks = std::move(clocks);
  shared->log = std::move(log);
  shared->getter = std::move(getter);
  return shared;
}

}  // namespace

// shared_ is declared before fetcher_, whose callback copies it.
EventuallyConsistentMerkleRoot::EventuallyConsistentMerkleRoot(std::shared_ptr<const clockGetter> clocks,
                                                               std::shared_ptr<logger::Logger> log,
                                                               std::shared_ptr<merkleRootGetter> getter)
    : shared_(MakeShared(clocks, log, std::move(getter))),
      fetcher_(clocks, log,
               [shared = shared_](const base::Context& ctx) { return shared->getAndCache(ctx); },
               ECMRCtxTagKey, "ECMR") {}

base::Result<EventuallyConsistentMerkleRoot::Cached> EventuallyConsistentMerkleRoot::Get(
    const base::Context& ctx, base::Duration bgTolerance, base::Duration blockTolerance) {
  Cached before = shared_->getCached();
  TARN_RETURN_IF_ERROR(fetcher_.Do(ctx, bgTolerance, blockTolerance, before.timestamp));
  // Read again because the fetch may have replaced the value.
  return shared_->getCached();
}

}  // namespace libtarn
