/*
 * Keeps the latest quota figures of the block server, for the user or, when `tid` is set, for a
 * team. Get hands the timestamp of the cached copy and its two tolerances to fetcher_, which
 * reaches getAndCache through the lambda given to it; a successful fetch replaces the copy under
 * the write lock.
 */
#include "libtarn/journal/limiter/quota_usage.h"

#include "base/rw_mutex.h"
#include "libtarn/bserver/block_server.h"

namespace libtarn {

// Held by the object and by the fetch lambda alike, so the lambda keeps it alive. `mu` guards
// `cached`; the other fields are set in the constructor and only read afterwards.
struct EventuallyConsistentQuotaUsage::Shared {
  std::shared_ptr<const clockGetter> clocks;
  std::shared_ptr<logger::Logger> log;
  BlockServerSource blockServer;
  std::optional<oxbeam1::TeamID> tid;
  base::RWMutex mu;
  cachedQuotaUsage cached;

  cachedQuotaUsage getCached() {
    base::ReadGuard guard(mu);
    return cached;
  }

  base::Error getAndCache(const base::Context& ctx) {
    base::Error err = fetchAndStore(ctx);
    log->CDebugf(ctx, "getAndCache: error=%v", err);
    return err;
  }

  base::Error fetchAndStore(const base::Context& ctx) {
    auto bserv = blockServer();
    if (!bserv) return base::NewError("no block server to ask for the quota");
    // The server is asked before the lock is taken, so readers of the cache do not wait for the
    // reply. An error returns here and leaves the earlier figures in place.
    TARN_ASSIGN_OR_RETURN(tarnblock::QuotaInfo info,
                          tid ? bserv->GetTeamQuotaInfo(ctx, *tid) : bserv->GetUserQuotaInfo(ctx));
    // Stays 0 when the reply has no total or no entry for this usage type.
    int64_t usage = 0;
    if (info.Total) {
      auto it = info.Total->Bytes.find(tarnblock::UsageType{0});
      if (it != info.Total->Bytes.end()) usage = it->second;
    }
    base::WriteGuard guard(mu);
    cached.limitBytes = info.Limit;
    cached.usageBytes = usage;
    cached.timestamp = clocks->Clock()->Now();
    return {};
  }
};

EventuallyConsistentQuotaUsage::EventuallyConsistentQuotaUsage(
    std::shared_ptr<const clockGetter> clocks, std::shared_ptr<logger::Logger> log,
    BlockServerSource blockServer, std::optional<oxbeam1::TeamID> tid)
    : shared_(std::make_shared<Shared>()),
      fetcher_(clocks, log,
               [shared = shared_](const base::Context& ctx) { return shared->getAndCache(ctx); },
               ECQUCtxTagKey, "ECQU") {
  // Moved only now, after fetcher_ has been given `clocks` and `log`. The lambda reads these
  // fields when it runs, not when it is made.
  shared_->clocks = std::move(clocks);
  shared_->log = std::move(log);
  shared_->blockServer = std::move(blockServer);
  shared_->tid = std::move(tid);
}

base::Result<cachedQuotaUsage> EventuallyConsistentQuotaUsage::Get(const base::Context& ctx,
                                                                   base::Duration bgTolerance,
                                                                   base::Duration blockTolerance) {
  cachedQuotaUsage before = shared_->getCached();
  if (base::Error err = fetcher_.Do(ctx, bgTolerance, blockTolerance, before.timestamp)) {
    return base::Result<cachedQuotaUsage>(cachedQuotaUsage{{}, -1, -1}, err);
  }
  // Read again, because a fetch may have replaced the copy taken in `before`.
  return shared_->getCached();
}

std::shared_ptr<EventuallyConsistentQuotaUsage> NewEventuallyConsistentQuotaUsage(
    std::shared_ptr<const clockGetter> clocks, std::shared_ptr<logger::Logger> log,
    EventuallyConsistentQuotaUsage::BlockServerSource blockServer) {
  return std::make_shared<EventuallyConsistentQuotaUsage>(std::move(clocks), std::move(log),
                                                          std::move(blockServer));
}

std::shared_ptr<EventuallyConsistentQuotaUsage> NewEventuallyConsistentTeamQuotaUsage(
    std::shared_ptr<const clockGetter> clocks, std::shared_ptr<logger::Logger> log,
    EventuallyConsistentQuotaUsage::BlockServerSource blockServer, const oxbeam1::TeamID& tid) {
  return std::make_shared<EventuallyConsistentQuotaUsage>(std::move(clocks), std::move(log),
                                                          std::move(blockServer), tid);
}

}  // namespace libtarn
