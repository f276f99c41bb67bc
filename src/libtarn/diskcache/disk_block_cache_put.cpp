/*
 * Adds blocks to a disk block cache. A put encodes the block with its server half, reserves room
 * for the encoded size, writes the block, and then refreshes the folder index and the metadata
 * record, all under the exclusive lock. Which folders are accepted, and whether a refusal leads to
 * eviction, depends on the kind of cache.
 */
#include "libtarn/diskcache/disk_block_cache_entry.h"
#include "libtarn/diskcache/disk_block_cache_standard.h"
#include "libtarn/errors/errors.h"

namespace libtarn {

base::Error DiskBlockCacheStandard::Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                        const base::Bytes& buf,
                                        const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  base::WriteGuard guard(lock_);
  TARN_RETURN_IF_ERROR(checkCacheLocked("Put"));
  TARN_ASSIGN_OR_RETURN(base::Bytes entry, codec_->Encode(diskBlockCacheEntry{buf, serverHalf}));
  base::Error err = putLocked(ctx, tlf, id, entry);
  log_->CDebugf(ctx, "Cache Put id=%s tlf=%s bSize=%d entrySize=%d err=%+v", id, tlf, buf.size(), entry.size(), err);
  // Counts successful puts, including those of blocks already cached.
  if (!err) meters_.put->Mark(1);
  return err;
}

base::Error DiskBlockCacheStandard::putLocked(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                              const base::Bytes& entry) {
  const std::string key = diskCacheBlockKey(id);
  TARN_ASSIGN_OR_RETURN(std::optional<base::Bytes> existing, stores_.blocks->Get(key));
  const int64_t size = static_cast<int64_t>(entry.size());
  // A block already stored is not written or reserved again, so the counts stay as they are; only
  // its index entry and metadata are brought up to date.
  if (!existing) {
    TARN_RETURN_IF_ERROR(reserveLocked(ctx, tlf, id, size));
    if (base::Error err = stores_.blocks->Put(key, entry.span())) {
      // The reservation must be closed on either path: rolled back here, committed below.
      // Otherwise the limiter would go on holding the bytes.
      if (limiter_) limiter_->commitOrRollback(ctx, cacheType_, size, 0, false, {});
      return err;
    }
    if (limiter_) limiter_->commitOrRollback(ctx, cacheType_, size, 0, true, {});
    ++tlfCounts_[tlf];
    ++numBlocks_;
    tlfSizes_[tlf] += static_cast<uint64_t>(size);
    currBytes_ += static_cast<uint64_t>(size);
  }
  indexLocked(tlf, key);
  // Both prefetch flags are reset, even for a block that was already cached with them set.
  return updateMetadataLocked(ctx, tlf, key, static_cast<uint32_t>(size), false, false);
}

// Room for a new block: the synced-folder cache only asks, the working-set
// cache evicts until it gets it or gives up.
base::Error DiskBlockCacheStandard::reserveLocked(const base::Context& ctx, const tlf::ID& tlf,
                                                  const tarnblock::ID& id, int64_t bytes) {
  // The folder kind is checked before the limiter is asked, so a folder refused here leaves no
  // reservation behind.
  const bool synced = config_->IsSyncedTlf(tlf);
  if (cacheType_ == trackerTypeSyncCache) {
    if (!synced) return base::NewError("Attempted to add a block of an unsynced TLF to the sync disk cache.");
    if (!limiter_) return {};
    auto [available, err] = limiter_->reserveBytes(ctx, cacheType_, bytes);
    if (err) {
      log_->CWarningf(ctx, "Error obtaining space for the disk block cache: %+v", err);
      return err;
    }
    if (available < 0) return cachePutCacheFullError(id);
    return {};
  }
  if (synced) return base::NewError("Attempted to add a block of a synced TLF to the working set disk cache.");
  TARN_ASSIGN_OR_RETURN(bool room, evictUntilBytesAvailable(ctx, bytes));
  if (!room) return cachePutCacheFullError(id);
  return {};
}

// The folder index never fails a put: it is only checked for existence.
void DiskBlockCacheStandard::indexLocked(const tlf::ID& tlf, const std::string& blockKey) {
  const std::string key = diskCacheTlfKey(tlf, blockKey);
  base::Result<std::optional<base::Bytes>> existing = stores_.tlfs->Get(key);
  if (!existing.ok()) log_->Warning("Error reading from TLF cache database: %+v", existing.error());
  // After a failed read the write is still tried. As each put comes through here, a later put of
  // the same block can add an entry that an earlier one failed to write.
  if (existing.ok() && *existing) return;
  if (base::Error err = stores_.tlfs->Put(key, {})) log_->Warning("Error writing to TLF cache database: %+v", err);
}

}  // namespace libtarn
