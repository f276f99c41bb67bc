/*
 * Runs the life of a disk block cache: opening its stores, counting what they hold, serving reads
 * and metadata updates, reporting status and closing. A background task rebuilds the counts from
 * the metadata store, tells the limiter the total, and then sets one of two events; most
 * operations are refused until the success event is set. A read also rewrites the block's metadata
 * record, which is where eviction finds the time of last use. One lock covers the stores, the
 * counts and the shutdown flag.
 */
#include "libtarn/diskcache/disk_block_cache_standard.h"

#include <utility>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/diskcache/disk_block_cache_entry.h"
#include "libtarn/diskcache/disk_block_cache_version.h"
#include "libtarn/errors/errors.h"

namespace libtarn {

// Handing out one shared object lets callers recognise this case by comparing errors for equality.
const base::Error& DiskCacheMetadataNotFound() {
  static const base::Error err = base::NewError("leveldb: not found");
  return err;
}

namespace {

diskBlockCacheMeters NewMeters(base::Clock& clock) {
  auto m = [&clock] { return CountMeter::NewCountMeter(clock); };
  // One meter for each field of diskBlockCacheMeters, in order. A field added there needs another
  // entry here, or its pointer stays null.
  return {m(), m(), m(), m(), m(), m(), m(), m()};
}

MeterStatus StatusOf(const CountMeter& meter) {
  // The rates and the count are taken from one snapshot, so they describe the same moment.
  std::shared_ptr<const Meter> s = meter.Snapshot();
  return {s->Rate1(), s->Rate5(), s->Rate15(), s->Count()};
}

// The largest byte count the limiter gives the disk caches; the limiter's
// status record must be what it answers.
uint64_t CacheByteLimit(const jsonw::Value& status) {
  const jsonw::Object* o = status.object();
  const jsonw::Object* bytes = nullptr;
  if (o != nullptr) {
    auto type = o->find("Type");
    auto tracker = o->find("DiskCacheByteStatus");
    if (type != o->end() && type->second.get<std::string>() != nullptr && tracker != o->end()) {
      bytes = tracker->second.object();
    }
  }
  // A record without a string Type and an object under DiskCacheByteStatus is treated as a
  // programming error, not as a limit of zero.
  if (bytes == nullptr) base::Fatal("Unexpected disk limiter status for the disk block cache");
  auto max = bytes->find("Max");
  if (max == bytes->end()) return 0;
  // The number may be held signed or unsigned. A negative one becomes 0, since casting -1 straight
  // to uint64_t would give the largest possible limit.
  if (const int64_t* i = max->second.get<int64_t>()) return *i < 0 ? 0 : static_cast<uint64_t>(*i);
  if (const uint64_t* u = max->second.get<uint64_t>()) return *u;
  return 0;
}

}  // namespace

// Members are initialised in the order the class declares them: config_ must come first because
// the others are read from it (the parameter has been moved from), and clock_ must precede
// meters_.
DiskBlockCacheStandard::DiskBlockCacheStandard(std::shared_ptr<const diskBlockCacheConfig> config,
                                               diskLimitTrackerType cacheType, diskBlockCacheStores stores)
    : config_(std::move(config)),
      log_(config_->MakeLogger("TBC")),
      cacheType_(cacheType),
      clock_(config_->Clock()),
      codec_(config_->Codec()),
      limiter_(config_->DiskLimiter()),
      meters_(NewMeters(*clock_)),
      stores_(std::move(stores)) {}

void DiskBlockCacheStandard::Start() {
  startUp_ = std::thread([this] { syncBlockCountsFromDb(); });
}

DiskBlockCacheStandard::~DiskBlockCacheStandard() {
  // The task uses this object, so it has to end before any member goes; destroying a thread that
  // is still joinable would also terminate the process. A cache that was never started has nothing
  // to join.
  if (startUp_.joinable()) startUp_.join();
  // After an explicit Shutdown this stops the same meters a second time.
  for (auto* m : {&meters_.hit, &meters_.miss, &meters_.put, &meters_.update, &meters_.evictCount,
                  &meters_.evictSize, &meters_.deleteCount, &meters_.deleteSize}) {
    (void)(*m)->Shutdown();  // the ticks stop at once; nothing to wait for
  }
}

// Holds lock_ exclusively for the whole scan, so calls that take the lock wait until the counting
// is over.
void DiskBlockCacheStandard::syncBlockCountsFromDb() {
  base::Error err;
  {
    base::WriteGuard guard(lock_);
    log_->Debug("+ syncBlockCountsFromDb begin");
    // Counted into locals and moved over only on success, so a scan that fails halfway leaves the
    // members at zero.
    std::map<tlf::ID, int> counts;
    std::map<tlf::ID, uint64_t> sizes;
    int numBlocks = 0;
    uint64_t bytes = 0;
    err = stores_.metadata->ForEachWithPrefix("", [&](std::string_view, std::span<const uint8_t> value) {
      DiskBlockCacheMetadata md;
      // A single record that does not decode fails the whole start-up, unlike in eviction, where
      // it is skipped.
      TARN_RETURN_IF_ERROR(codec_->Decode(value, &md));
      ++counts[md.TlfID];
      sizes[md.TlfID] += md.BlockSize;
      ++numBlocks;
      bytes += md.BlockSize;
      return base::Error();
    });
    if (!err) {
      tlfCounts_ = std::move(counts);
      tlfSizes_ = std::move(sizes);
      numBlocks_ = numBlocks;
      currBytes_ = bytes;
    }
    log_->Debug("- syncBlockCountsFromDb end");
  }
  if (err) {
    log_->Warning("Disabling disk block cache due to error syncing the block counts from DB: %+v", err);
    // started_ stays unset from here on, so checkCacheLocked keeps answering that the cache is
    // starting.
    startErr_.Set();
    return;
  }
  // The limiter learns of the stored bytes before started_ is set, so no put can reserve room
  // against a total that leaves them out. currBytes_ is read without lock_ here because puts and
  // deletes are still refused.
  if (limiter_) {
    limiter_->onSimpleByteTrackerEnable(base::Context::Background(), cacheType_, static_cast<int64_t>(currBytes_));
  }
  started_.Set();
}

// Waits for either event, so it also returns after a failed start; callers that care must check
// which one was set.
void DiskBlockCacheStandard::WaitUntilStarted() { (void)base::WaitAny({&started_, &startErr_}, std::nullopt); }

// The caller holds lock_, which guards shutDown_ and stores_. An unfinished start is reported
// ahead of a closed cache.
base::Error DiskBlockCacheStandard::checkCacheLocked(const std::string& op) const {
  if (!started_.IsSet()) return DiskCacheStartingError(op);
  if (shutDown_ || !stores_.blocks) return DiskCacheClosedError(op);
  return {};
}

base::Result<DiskBlockCacheMetadata> DiskBlockCacheStandard::getMetadataLocked(const tarnblock::ID& id) {
  if (!stores_.metadata) return DiskCacheClosedError("GetMetadata");
  TARN_ASSIGN_OR_RETURN(std::optional<base::Bytes> raw, stores_.metadata->Get(diskCacheBlockKey(id)));
  // An absent record gets its own error, distinct from a failed read or decode.
  if (!raw) return DiskCacheMetadataNotFound();
  DiskBlockCacheMetadata md;
  TARN_RETURN_IF_ERROR(codec_->Decode(raw->span(), &md));
  return md;
}

// Writes the whole record anew with the current time, which makes the block the most recently
// used. Callers must pass the flags they want to keep, because the old record is not consulted.
base::Error DiskBlockCacheStandard::updateMetadataLocked(const base::Context& ctx, const tlf::ID& tlf,
                                                         const std::string& blockKey, uint32_t size, bool triggered,
                                                         bool finished) {
  DiskBlockCacheMetadata md{tlf, clock_->Now(), size, triggered, finished};
  base::Error err;
  base::Result<base::Bytes> encoded = codec_->Encode(md);
  err = encoded.ok() ? stores_.metadata->Put(blockKey, encoded->span()) : encoded.error();
  if (err) log_->CWarningf(ctx, "Error writing to LRU cache database: %+v", err);
  return err;
}

base::Result<DiskCachedBlock> DiskBlockCacheStandard::getLocked(const base::Context& ctx, const tlf::ID& tlf,
                                                                const tarnblock::ID& id) {
  const std::string key = diskCacheBlockKey(id);
  base::Result<std::optional<base::Bytes>> raw = stores_.blocks->Get(key);
  // A failed read is answered like an absent block.
  if (!raw.ok() || !*raw) return NoSuchBlockError(id);
  TARN_ASSIGN_OR_RETURN(DiskBlockCacheMetadata md, getMetadataLocked(id));
  // The flags just read are passed back so that a read changes only the use time, folder and size.
  // If this write fails, so does the Get.
  TARN_RETURN_IF_ERROR(updateMetadataLocked(ctx, tlf, key, static_cast<uint32_t>((*raw)->size()),
                                            md.TriggeredPrefetch, md.FinishedPrefetch));
  diskBlockCacheEntry entry;
  TARN_RETURN_IF_ERROR(codec_->Decode((*raw)->span(), &entry));
  return DiskCachedBlock{std::move(entry.Buf), entry.ServerHalf, md.TriggeredPrefetch};
}

base::Result<DiskCachedBlock> DiskBlockCacheStandard::Get(const base::Context& ctx, const tlf::ID& tlf,
                                                          const tarnblock::ID& id) {
  base::ReadGuard guard(lock_);
  TARN_RETURN_IF_ERROR(checkCacheLocked("Get"));
  // Any failure in getLocked counts as a miss, not just an absent block. A cache still starting or
  // already closed has returned above and marks neither meter.
  base::Result<DiskCachedBlock> got = getLocked(ctx, tlf, id);
  const size_t size = got.ok() ? got->buf.size() : 0;
  log_->CDebugf(ctx, "Cache Get id=%s tlf=%s bSize=%d err=%+v", id, tlf, size,
                got.ok() ? base::Error() : got.error());
  (got.ok() ? meters_.hit : meters_.miss)->Mark(1);
  return got;
}

// Does not refresh the use time and does not go through checkCacheLocked: it is refused only once
// the metadata store is closed.
base::Result<DiskBlockCacheMetadata> DiskBlockCacheStandard::GetMetadata(const base::Context&,
                                                                         const tarnblock::ID& id) {
  base::ReadGuard guard(lock_);
  return getMetadataLocked(id);
}

int64_t DiskBlockCacheStandard::Size() {
  base::ReadGuard guard(lock_);
  // Before start-up has finished, and after Shutdown, the size reads as 0 whatever the stores
  // hold.
  if (checkCacheLocked("Size")) return 0;
  return static_cast<int64_t>(currBytes_);
}

base::Error DiskBlockCacheStandard::UpdateMetadata(const base::Context& ctx, const tarnblock::ID& id,
                                                   bool triggeredPrefetch, bool finishedPrefetch) {
  base::WriteGuard guard(lock_);
  TARN_RETURN_IF_ERROR(checkCacheLocked("UpdateMetadata"));
  base::Result<DiskBlockCacheMetadata> md = getMetadataLocked(id);
  if (!md.ok()) return NoSuchBlockError(id);
  // Folder and size are carried over from the old record. The use time moves to now, so a metadata
  // update also protects the block from early eviction.
  TARN_RETURN_IF_ERROR(
      updateMetadataLocked(ctx, md->TlfID, diskCacheBlockKey(id), md->BlockSize, triggeredPrefetch, finishedPrefetch));
  meters_.update->Mark(1);
  return {};
}

std::string DiskBlockCacheStandard::name() const {
  return cacheType_ == trackerTypeSyncCache ? "SyncBlockCache" : "WorkingSetBlockCache";
}

std::map<std::string, DiskBlockCacheStatus> DiskBlockCacheStandard::Status(const base::Context& ctx) {
  // Tested before taking lock_, which the start-up task holds during its scan; a status request
  // would otherwise wait for the counting to end.
  if (!started_.IsSet()) return {{name(), DiskBlockCacheStatus{.IsStarting = true}}};
  base::ReadGuard guard(lock_);
  DiskBlockCacheStatus s;
  if (limiter_) s.CurrByteLimit = CacheByteLimit(limiter_->getStatus(ctx, {}));
  s.NumBlocks = static_cast<uint64_t>(numBlocks_);
  s.BlockBytes = currBytes_;
  s.Hits = StatusOf(*meters_.hit);
  s.Misses = StatusOf(*meters_.miss);
  s.Puts = StatusOf(*meters_.put);
  s.MetadataUpdates = StatusOf(*meters_.update);
  s.NumEvicted = StatusOf(*meters_.evictCount);
  s.SizeEvicted = StatusOf(*meters_.evictSize);
  s.NumDeleted = StatusOf(*meters_.deleteCount);
  s.SizeDeleted = StatusOf(*meters_.deleteSize);
  return {{name(), s}};
}

void DiskBlockCacheStandard::Shutdown(const base::Context& ctx) {
  // Must come before taking lock_: the start-up task needs that lock to finish, so waiting while
  // holding it would never end.
  WaitUntilStarted();
  // After a failed start the limiter was never told of any bytes, so there are none to take back.
  if (startErr_.IsSet()) return;
  base::WriteGuard guard(lock_);
  if (shutDown_) {
    log_->CWarningf(ctx, "Shutdown called more than once");
    return;
  }
  shutDown_ = true;
  if (!stores_.blocks) return;
  // Closing a store cannot fail here: each close only releases the store.
  stores_.blocks->Close();
  // The emptied pointers are what checkCacheLocked and getMetadataLocked test to report a closed
  // cache.
  stores_.blocks.reset();
  stores_.metadata->Close();
  stores_.metadata.reset();
  stores_.tlfs->Close();
  stores_.tlfs.reset();
  // Takes back the total that start-up announced, as changed since by puts and deletes.
  if (limiter_) limiter_->onSimpleByteTrackerDisable(ctx, cacheType_, static_cast<int64_t>(currBytes_));
  for (auto* m : {&meters_.hit, &meters_.miss, &meters_.put, &meters_.update, &meters_.evictCount,
                  &meters_.evictSize, &meters_.deleteCount, &meters_.deleteSize}) {
    (void)(*m)->Shutdown();  // the ticks stop at once
  }
}

std::shared_ptr<DiskBlockCacheStandard> newDiskBlockCacheStandardFromStorage(
    std::shared_ptr<const diskBlockCacheConfig> config, diskLimitTrackerType cacheType, diskBlockCacheStores stores) {
  // Started before the pointer is handed out, so no other caller can start it too. The counting
  // may still be running on return.
  auto cache = std::make_shared<DiskBlockCacheStandard>(std::move(config), cacheType, std::move(stores));
  cache->Start();
  return cache;
}

base::Result<std::shared_ptr<DiskBlockCacheStandard>> newDiskBlockCacheStandard(
    std::shared_ptr<const diskBlockCacheConfig> config, diskLimitTrackerType cacheType, const std::string& dir) {
  std::shared_ptr<logger::Logger> log = config->MakeLogger("DBC");
  // The lambda gives the early returns below a single place to land, so any failure is logged
  // once. Stores already opened are released with the local struct when a later one fails.
  auto opened = [&]() -> base::Result<diskBlockCacheStores> {
    TARN_ASSIGN_OR_RETURN(uint64_t version, getDiskBlockCacheVersion(*log, dir));
    // For a folder /x at version 1 the block store is /x/v1/diskCacheBlocks.leveldb.
    const std::string versioned = base::Format("%s/v%d", dir, version);
    diskBlockCacheStores stores;
    TARN_ASSIGN_OR_RETURN(stores.blocks, LevelDbStore::Open(versioned + "/diskCacheBlocks.leveldb"));
    TARN_ASSIGN_OR_RETURN(stores.metadata, LevelDbStore::Open(versioned + "/diskCacheMetadata.leveldb"));
    TARN_ASSIGN_OR_RETURN(stores.tlfs, LevelDbStore::Open(versioned + "/diskCacheTLF.leveldb"));
    return stores;
  }();
  if (!opened.ok()) {
    log->Error("Error initializing disk cache: %+v", opened.error());
    return opened.error();
  }
  return newDiskBlockCacheStandardFromStorage(std::move(config), cacheType, std::move(*opened));
}

}  // namespace libtarn
