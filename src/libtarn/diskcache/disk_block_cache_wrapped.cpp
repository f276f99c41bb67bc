/*
 * Routes block cache calls between a working-set cache that is open from construction and a
 * synced-folder cache that enableSyncCache adds later. Each operation first takes a snapshot of
 * both pointers through current() and then works without the lock, so a slow cache call does not
 * hold up the opening of the other cache. Get and Put choose by the folder's sync state; calls
 * without a folder ask one cache and then, depending on the result, the other.
 */
#include "libtarn/diskcache/disk_block_cache_wrapped.h"

#include <utility>

#include "libtarn/diskcache/disk_block_cache_standard.h"
#include "libtarn/errors/errors.h"

namespace libtarn {
namespace {

bool isNoSuchBlock(const base::Error& err) { return base::isType<NoSuchBlockError>(err); }

// Wraps the standard constructor so that its result, a pointer to the concrete class, fits the
// opener's base-class type.
diskBlockCacheOpener standardOpener() {
  return [](std::shared_ptr<const diskBlockCacheConfig> config, diskLimitTrackerType cacheType,
            const std::string& dir) -> base::Result<std::shared_ptr<DiskBlockCache>> {
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<DiskBlockCacheStandard> cache,
                          newDiskBlockCacheStandard(std::move(config), cacheType, dir));
    return std::shared_ptr<DiskBlockCache>(std::move(cache));
  };
}

}  // namespace

diskBlockCacheWrapped::diskBlockCacheWrapped(std::shared_ptr<const diskBlockCacheConfig> config,
                                             std::string storageRoot, diskBlockCacheOpener open,
                                             std::shared_ptr<DiskBlockCache> workingSet)
    : config_(std::move(config)),
      storageRoot_(std::move(storageRoot)),
      open_(std::move(open)),
      workingSetCache_(std::move(workingSet)) {}

base::Result<std::shared_ptr<diskBlockCacheWrapped>> newDiskBlockCacheWrapped(
    std::shared_ptr<const diskBlockCacheConfig> config, const std::string& storageRoot, diskBlockCacheOpener open) {
  if (!open) open = standardOpener();
  // The config is passed as a copy here because it is moved into the new object further down.
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<DiskBlockCache> workingSet,
                        open(config, trackerTypeWorkingSetCache, storageRoot + "/" + kWorkingSetCacheFolder));
  // The constructor is private and this function is a friend, which std::make_shared is not; hence
  // the plain new.
  return std::shared_ptr<diskBlockCacheWrapped>(
      new diskBlockCacheWrapped(std::move(config), storageRoot, std::move(open), std::move(workingSet)));
}

base::Error diskBlockCacheWrapped::enableSyncCache() {
  // Held exclusively across the open, so two callers at once cannot open the same folder twice:
  // the second waits, then finds syncCache_ set and returns success.
  std::unique_lock lock(mtx_);
  if (syncCache_) return {};
  TARN_ASSIGN_OR_RETURN(syncCache_, open_(config_, trackerTypeSyncCache, storageRoot_ + "/" + kSyncCacheFolder));
  return {};
}

void diskBlockCacheWrapped::WaitUntilStarted() const {
  const caches c = current();
  for (const auto& cache : {c.workingSet, c.sync}) {
    // The cast gives null for a sync cache that is not open and for caches of another class, such
    // as test fakes; both are skipped.
    if (auto* standard = dynamic_cast<DiskBlockCacheStandard*>(cache.get())) standard->WaitUntilStarted();
  }
}

// The copied pointers keep both caches alive for the length of a call. The sync pointer is null
// until enableSyncCache succeeds, so callers must check it; the working-set pointer is set at
// construction and not replaced.
diskBlockCacheWrapped::caches diskBlockCacheWrapped::current() const {
  std::shared_lock lock(mtx_);
  return {workingSetCache_, syncCache_};
}

// The task owns copies of the context, the cache pointer and the ID, since it may run after the
// Put that queued it has returned.
void diskBlockCacheWrapped::deleteInBackground(const base::Context& ctx, std::shared_ptr<DiskBlockCache> cache,
                                               const tarnblock::ID& id) {
  (void)background_.Submit([ctx, cache = std::move(cache), id] {
    (void)cache->Delete(ctx, {id});  // the block may well be absent there
  });
}

base::Result<DiskCacheRemoval> diskBlockCacheWrapped::Delete(const base::Context& ctx,
                                                             const std::vector<tarnblock::ID>& ids) {
  const caches c = current();
  base::Result<DiskCacheRemoval> ws = c.workingSet->Delete(ctx, ids);
  // An error from the working set ends the call before the sync cache is touched.
  if (!ws.ok() || !c.sync) return ws;
  base::Result<DiskCacheRemoval> sync = c.sync->Delete(ctx, ids);
  if (!sync.ok()) return sync.error();
  // A block held by both caches counts twice, in number and in size.
  return DiskCacheRemoval{ws->numRemoved + sync->numRemoved, ws->sizeRemoved + sync->sizeRemoved};
}

base::Result<DiskCachedBlock> diskBlockCacheWrapped::Get(const base::Context& ctx, const tlf::ID& tlf,
                                                         const tarnblock::ID& id) {
  const bool synced = config_->IsSyncedTlf(tlf);
  const caches c = current();
  std::shared_ptr<DiskBlockCache> first = c.workingSet, second = c.sync;
  // Without a sync cache the working set stays first even for a synced folder, and second is null,
  // which rules out the fallback.
  if (synced && c.sync) std::swap(first, second);
  base::Result<DiskCachedBlock> got = first->Get(ctx, tlf, id);
  // Only a missing block leads to the second cache; other errors, such as a closed cache, go back
  // to the caller.
  if (!got.ok() && isNoSuchBlock(got.error()) && second) return second->Get(ctx, tlf, id);
  return got;
}

base::Result<DiskBlockCacheMetadata> diskBlockCacheWrapped::GetMetadata(const base::Context& ctx,
                                                                        const tarnblock::ID& id) {
  const caches c = current();
  if (c.sync) {
    base::Result<DiskBlockCacheMetadata> md = c.sync->GetMetadata(ctx, id);
    // Success and real failures both end here; just the not-found error moves on to the working
    // set.
    if (md.ok() || md.error() != DiskCacheMetadataNotFound()) return md;
  }
  return c.workingSet->GetMetadata(ctx, id);
}

base::Error diskBlockCacheWrapped::Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                       const base::Bytes& buf, const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  const bool synced = config_->IsSyncedTlf(tlf);
  const caches c = current();
  if (synced && c.sync) {
    // Removes the copy an earlier Put may have left while the folder was not synced. Put does not
    // wait for it, so for a while both caches can hold the block.
    deleteInBackground(ctx, c.workingSet, id);
    return c.sync->Put(ctx, tlf, id, buf, serverHalf);
  }
  if (!synced && c.sync) deleteInBackground(ctx, c.sync, id);
  // Also reached for a synced folder while no sync cache is open; the standard working-set cache
  // answers that with an error.
  return c.workingSet->Put(ctx, tlf, id, buf, serverHalf);
}

void diskBlockCacheWrapped::Shutdown(const base::Context& ctx) {
  const caches c = current();
  c.workingSet->Shutdown(ctx);
  if (c.sync) c.sync->Shutdown(ctx);
}

int64_t diskBlockCacheWrapped::Size() {
  const caches c = current();
  return c.workingSet->Size() + (c.sync ? c.sync->Size() : 0);
}

std::map<std::string, DiskBlockCacheStatus> diskBlockCacheWrapped::Status(const base::Context& ctx) {
  const caches c = current();
  std::map<std::string, DiskBlockCacheStatus> out = c.workingSet->Status(ctx);
  // merge keeps the working set's entry if both maps share a key; the standard caches report under
  // different names.
  if (c.sync) out.merge(c.sync->Status(ctx));
  return out;
}

base::Error diskBlockCacheWrapped::UpdateMetadata(const base::Context& ctx, const tarnblock::ID& id,
                                                  bool triggeredPrefetch, bool finishedPrefetch) {
  const caches c = current();
  if (c.sync) {
    base::Error err = c.sync->UpdateMetadata(ctx, id, triggeredPrefetch, finishedPrefetch);
    // An empty error, meaning the update was made, is not a NoSuchBlockError and so returns here
    // too.
    if (!isNoSuchBlock(err)) return err;
  }
  return c.workingSet->UpdateMetadata(ctx, id, triggeredPrefetch, finishedPrefetch);
}

}  // namespace libtarn
