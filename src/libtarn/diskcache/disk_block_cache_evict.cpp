/*
 * Makes room in a disk block cache and removes blocks from it. A put that needs space alternates
 * between asking the disk limiter and evicting a batch; eviction picks victims from a sample of
 * the metadata store and hands them to the deletion routine that also serves explicit deletes.
 * That routine clears the blocks from the three stores, lowers the in-memory counts and returns
 * the bytes to the limiter, so that the next request may be granted. The callers hold the cache's
 * lock exclusively throughout.
 */
#include <algorithm>
#include <set>

#include "libtarn/diskcache/disk_block_cache_entry.h"
#include "libtarn/diskcache/disk_block_cache_standard.h"

namespace libtarn {
namespace {

// Four rounds of ten: a put that keeps being refused evicts at most 40 blocks before it gives up.
constexpr int kEvictAttempts = 4;
constexpr int kEvictBatch = 10;

struct lruEntry {
  tarnblock::ID BlockID;
  base::Time Time;
};

// The key bound of eviction scans: the largest default-hash block ID.
std::string maxBlockIDKey() { return std::string(1, '\x01') + std::string(32, '\xff'); }

}  // namespace

base::Result<bool> DiskBlockCacheStandard::evictUntilBytesAvailable(const base::Context& ctx, int64_t bytes) {
  if (!limiter_) return true;
  for (int attempt = 0; attempt < kEvictAttempts; ++attempt) {
    TARN_RETURN_IF_ERROR(ctx.Err());
    auto [available, err] = limiter_->reserveBytes(ctx, cacheType_, bytes);
    if (err) {
      log_->CWarningf(ctx, "Error obtaining space for the disk block cache: %+v", err);
      return err;
    }
    // A negative answer is a refusal. On a grant the bytes stay reserved until putLocked commits
    // them or rolls them back.
    if (available >= 0) return true;
    log_->CDebugf(ctx, "Need more bytes. Available: %d", available);
    TARN_ASSIGN_OR_RETURN(DiskCacheRemoval removed, evictLocked(ctx, kEvictBatch));
    if (removed.numRemoved == 0) return base::NewError("couldn't evict any more blocks from the disk block cache");
  }
  // The last round evicts too, but its freed bytes are not asked for again in this call.
  return false;
}

// Samples three times as many records as it must evict, from a random point
// of the key space so that about that many follow it, and evicts the oldest
// of the sample: no LRU index to keep.
base::Result<DiskCacheRemoval> DiskBlockCacheStandard::evictLocked(const base::Context& ctx, int n) {
  const int sample = 3 * n;
  if (numBlocks_ <= 0) return base::NewError("");
  std::string start;
  // With 120 blocks and a sample of 30, end is 0.75: the start falls in the lower three quarters
  // of the key space, leaving about 30 keys or more after it. With 30 blocks or fewer the scan
  // starts at the first key.
  if (sample < numBlocks_) {
    const double end = 1.0 - static_cast<double>(sample) / static_cast<double>(numBlocks_);
    TARN_ASSIGN_OR_RETURN(tarnblock::ID from, tarnblock::MakeRandomIDInRange(0, end));
    start = diskCacheBlockKey(from);
  }
  std::vector<lruEntry> entries;
  TARN_RETURN_IF_ERROR(stores_.metadata->ForEachInRange(
      start, maxBlockIDKey(), static_cast<size_t>(sample), [&](std::string_view key, std::span<const uint8_t> value) {
        base::Result<tarnblock::ID> id = tarnblock::IDFromBytes(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
        // Returning no error keeps the scan going, so one unreadable record costs only its own
        // place in the sample.
        if (!id.ok()) {
          log_->CWarningf(ctx, "Error decoding block ID %x", base::Bytes::FromString(key));
          return base::Error();
        }
        DiskBlockCacheMetadata md;
        if (codec_->Decode(value, &md)) {
          log_->CWarningf(ctx, "Error decoding metadata for block %s", *id);
          return base::Error();
        }
        entries.push_back({*id, md.LRUTime});
        return base::Error();
      }));
  // A sample of n or fewer is evicted whole, so its order does not matter.
  if (static_cast<int>(entries.size()) > n) {
    std::sort(entries.begin(), entries.end(), [](const lruEntry& a, const lruEntry& b) { return a.Time < b.Time; });
    entries.resize(static_cast<size_t>(n));
  }
  std::vector<tarnblock::ID> victims;
  for (const lruEntry& e : entries) victims.push_back(e.BlockID);
  base::Result<DiskCacheRemoval> removed = deleteLocked(ctx, victims);
  const DiskCacheRemoval r = removed.ok() ? *removed : DiskCacheRemoval{};
  log_->CDebugf(ctx, "Cache evictSomeBlocks numBlocksRequested=%d numBlocksEvicted=%d sizeBlocksEvicted=%d err=%+v", n,
                r.numRemoved, r.sizeRemoved, removed.ok() ? base::Error() : removed.error());
  // deleteLocked has already marked the delete meters, so an evicted block counts as evicted and
  // as deleted.
  if (removed.ok()) {
    meters_.evictCount->Mark(r.numRemoved);
    meters_.evictSize->Mark(r.sizeRemoved);
  }
  return removed;
}

base::Result<DiskCacheRemoval> DiskBlockCacheStandard::deleteLocked(const base::Context& ctx,
                                                                    const std::vector<tarnblock::ID>& ids) {
  if (ids.empty()) return DiskCacheRemoval{};
  std::vector<std::string> blockKeys, metaKeys, tlfKeys;
  std::map<tlf::ID, std::pair<int, uint64_t>> removedByTlf;
  DiskCacheRemoval total;
  std::set<std::string> seen;
  for (const tarnblock::ID& id : ids) {
    const std::string key = diskCacheBlockKey(id);
    // A repeated ID would otherwise be subtracted twice from the counts and from the limiter's
    // bytes.
    if (!seen.insert(key).second) continue;
    base::Result<std::optional<base::Bytes>> raw = stores_.metadata->Get(key);
    if (!raw.ok() || !*raw) continue;  // not cached: nothing to remove
    DiskBlockCacheMetadata md;
    // Records are all read before the first delete, so one that does not decode ends the call with
    // stores and counts untouched.
    TARN_RETURN_IF_ERROR(codec_->Decode((*raw)->span(), &md));
    blockKeys.push_back(key);
    metaKeys.push_back(key);
    tlfKeys.push_back(diskCacheTlfKey(md.TlfID, key));
    auto& [count, bytes] = removedByTlf[md.TlfID];
    ++count;
    // BlockSize is the size of the encoded entry, the same number putLocked added and reserved.
    bytes += md.BlockSize;
    ++total.numRemoved;
    total.sizeRemoved += md.BlockSize;
  }
  TARN_RETURN_IF_ERROR(stores_.metadata->DeleteAll(metaKeys));
  TARN_RETURN_IF_ERROR(stores_.tlfs->DeleteAll(tlfKeys));
  TARN_RETURN_IF_ERROR(stores_.blocks->DeleteAll(blockKeys));
  // The counts are lowered only after all three stores have accepted their deletes.
  for (const auto& [tlf, removed] : removedByTlf) {
    tlfCounts_[tlf] -= removed.first;
    tlfSizes_[tlf] -= removed.second;
  }
  numBlocks_ -= total.numRemoved;
  currBytes_ -= static_cast<uint64_t>(total.sizeRemoved);
  if (limiter_) limiter_->release(ctx, cacheType_, total.sizeRemoved, 0);
  meters_.deleteCount->Mark(total.numRemoved);
  meters_.deleteSize->Mark(total.sizeRemoved);
  return total;
}

// Eviction calls deleteLocked directly instead of this method, because Put already holds lock_ by
// then.
base::Result<DiskCacheRemoval> DiskBlockCacheStandard::Delete(const base::Context& ctx,
                                                              const std::vector<tarnblock::ID>& ids) {
  base::WriteGuard guard(lock_);
  TARN_RETURN_IF_ERROR(checkCacheLocked("Delete"));
  log_->CDebugf(ctx, "Cache Delete numBlocks=%d", ids.size());
  return deleteLocked(ctx, ids);
}

}  // namespace libtarn
