/*
 * Holds one reference to each component of the program and lets callers fetch or replace it under
 * a read-write lock. NewConfigLocal installs the defaults in dependency order; later setters swap
 * single components, while resetCachesWithoutShutdown replaces the caches as a group. Most
 * accessors go through Get and Replace, so a caller keeps its own reference and works with it
 * after the lock is released. Quota usages and tracing have locks of their own, and the metrics
 * registry and rekey queue are read without one.
 */
#include "libtarn/registry/config_local.h"

#include <algorithm>

#include "base/format.h"
#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/cr/renamer/writer_device_date_conflict_renamer.h"
#include "libtarn/crypto/crypto.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/limiter/quota_usage.h"
#include "libtarn/journal/limiter/registry_quota_usage.h"
#include "libtarn/keys/key_cache_standard.h"
#include "libtarn/keys/key_ops_standard.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/md/key_bundle_cache.h"
#include "libtarn/md/md_cache_standard.h"
#include "libtarn/ops/register_ops.h"
#include "libtarn/registry/registry_components.h"
#include "libtarn/reporter/reporter_simple.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "metricsutil/metrics.h"
#include "metricsutil/request_trace.h"
#include "platform/kernel32/memory.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

// 64 MiB. Besides capping a 32-bit process, it bounds the unsynced bytes of a 64-bit one, through
// the call with `false` in resetCachesWithoutShutdown.
constexpr uint64_t kMaxDefaultCleanCapacity = uint64_t{64} << 20;
// A 64-bit process's cap: room for the working set of a few large files on
// a machine the process shares with others.
constexpr uint64_t kMaxWideDefaultCleanCapacity = uint64_t{1} << 30;
// Used for the metadata cache and the key cache alike, each with its own 5000 entries.
constexpr int kCacheEntries = 5000;
// 10 MiB; this cache is bounded by bytes, not by entries.
constexpr int64_t kKeyBundleCacheBytes = int64_t{10} << 20;
constexpr int kTransientBlocks = 10000;
// 512 KiB, handed to the dirty block cache on both sides of its maximum.
constexpr int64_t kSyncBufferBytes = 512 * 1024;
constexpr int kReporterErrors = 10;
// Limits the events of each trace that MaybeStartTrace makes.
constexpr int kTraceEvents = 25;

// The process's wall clock, which nobody owns.
std::shared_ptr<base::Clock> WallClock() { return std::shared_ptr<base::Clock>(&base::SystemClock(), [](auto*) {}); }

}  // namespace

std::string ModuleLoggerName(const std::string& prefix, const std::string& module) {
  // Prefix "tarn" with module "DBC" gives "tarn(DBC)".
  return module.empty() ? prefix : base::Format("%s(%s)", prefix, module);
}

uint64_t getDefaultCleanBlockCacheCapacity(bool wideAddressSpace) {
  kernel32::MEMORYSTATUSEX status;
  // Windows requires the structure's size to be filled in before the call; without it
  // GlobalMemoryStatusEx fails and the fallback below would be used on every machine.
  status.dwLength = sizeof(status);
  if (!kernel32::GlobalMemoryStatusEx(&status)) return kMaxDefaultCleanCapacity;
  // With 16 GiB of memory the share is 2 GiB, cut to 1 GiB in a wide address space and to 64 MiB
  // otherwise. With 256 MiB it is 32 MiB, under both caps, and is used as it is.
  const uint64_t share = status.ullTotalPhys / 8;
  return std::min(share, wideAddressSpace ? kMaxWideDefaultCleanCapacity : kMaxDefaultCleanCapacity);
}

// Stores only what the caller chose. The clock, caches, codec and limits are still unset here,
// which is why the constructor is private and NewConfigLocal completes the object.
ConfigLocal::ConfigLocal(InitMode mode, LoggerMaker loggerFn, std::string storageRoot)
    : loggerFn_(std::move(loggerFn)), storageRoot_(std::move(storageRoot)), mode_(mode) {}

// The link was made with a plain pointer to this registry and is shared through Link(), so it can
// outlive it. Cutting it comes before any member is destroyed.
ConfigLocal::~ConfigLocal() { link_->Cut(); }

std::shared_ptr<ConfigLocal> NewConfigLocal(InitMode mode, LoggerMaker loggerFn, std::string storageRoot) {
  // Plain `new` because the constructor is private: this function is a friend, but
  // std::make_shared is not.
  std::shared_ptr<ConfigLocal> config(new ConfigLocal(mode, std::move(loggerFn), std::move(storageRoot)));
  // The clock has to come first: the reporter on the next line takes it, and so does the dirty
  // block cache made in the cache reset below.
  config->SetClock(WallClock());
  config->SetReporter(std::make_shared<ReporterSimple>(config->Clock(), kReporterErrors));
  config->SetConflictRenamer(std::make_shared<WriterDeviceDateConflictRenamer>(*config));
  (void)config->resetCachesWithoutShutdown();  // the first reset replaces no dirty cache
  // Goes through SetCodec because that also registers the operation records, which an assignment
  // to codec_ would leave out.
  config->SetCodec(tarncodec::NewCodecMsgpack());
  config->SetKeyOps(std::make_shared<KeyOpsStandard>(*config));
  config->rekeyQueue_ = newRegistryRekeyQueue(*config);
  // From here on the defaults are written straight to their fields, without the setters' lock,
  // before the registry is returned to the caller.
  config->maxNameBytes_ = 255;
  config->maxDirBytes_ = 512 * 1024;
  config->rwpWaitTime_ = base::kMinute * 10;
  config->delayedCancellationGracePeriod_ = base::kSecond * 2;
  config->qrPeriod_ = base::kMinute;
  config->qrUnrefAge_ = base::kMinute;
  config->qrMinHeadAge_ = base::kHour * 24;
  // In minimal mode MetricsRegistry() gives null unless one is set later, so its users have to
  // allow for that.
  if (mode != InitMode::Minimal) config->registry_ = std::make_shared<metricsutil::Registry>();
  config->tlfValidDuration_ = base::kHour * 6;
  config->bgFlushDirOpBatchSize_ = 100;
  config->bgFlushPeriod_ = base::kSecond;
  // Replaces the FirstValid that the field starts with.
  config->metadataVersion_ = MetadataVer::SegregatedKeyBundles;
  return config;
}

// Works in three steps: build every new cache without the lock, close the old dirty cache under
// it, then install the new set. The one refusal comes before the first field is changed, so a
// failed reset leaves the old caches in place. On success the replaced dirty cache goes to the
// caller, null when there was none.
base::Result<std::shared_ptr<::libtarn::DirtyBlockCache>> ConfigLocal::resetCachesWithoutShutdown(
    JournalServer* jServer) {
  // MakeLogger gives null when the registry was made without a logger function, hence the tests of
  // `log` below.
  std::shared_ptr<logger::Logger> log = MakeLogger("");
  std::shared_ptr<logger::Logger> dbcLog = mode_ == InitMode::Minimal ? nullptr : MakeLogger("DBC");
  uint64_t capacity;
  // BlockCache() takes lock_ for itself, so this has to run before the exclusive guard below.
  // Reading the old capacity lets a size chosen earlier survive the reset; only a registry without
  // a clean cache computes the default.
  if (std::shared_ptr<::libtarn::BlockCache> old = BlockCache()) {
    capacity = old->GetCleanBytesCapacity();
    if (log) log->Debug("setting clean block cache capacity based on existing value %d", capacity);
  } else {
    capacity = getDefaultCleanBlockCacheCapacity();
    if (log) log->Debug("setting default clean block cache capacity to %d", capacity);
  }
  // Made before the lock is taken: the dirty cache reads the registry's clock.
  auto mdcache = std::make_shared<MDCacheStandard>(static_cast<size_t>(kCacheEntries));
  auto kcache = std::make_shared<KeyCacheStandard>(kCacheEntries);
  std::shared_ptr<::libtarn::KeyBundleCache> kbcache = NewKeyBundleCacheLRU(kKeyBundleCacheBytes);
  // Written blocks may take half the cache: a file read back right after it
  // was written still finds its blocks, and a larger write recycles its own.
  std::shared_ptr<::libtarn::BlockCache> clean =
      std::make_shared<BlockCacheStandard>(kTransientBlocks, capacity, capacity / 2);
  // Both stay null in minimal mode, and the tests of `dirty` below rely on that. journalSide is
  // made only when there is a journal to wrap for.
  std::shared_ptr<::libtarn::DirtyBlockCache> dirty, journalSide;
  if (mode_ != InitMode::Minimal) {
    // Unsynced bytes are held for the next sync, not cached: a 64-bit
    // process's larger clean cache is no reason to let them grow further.
    const uint64_t maxSyncBuffer = std::min(capacity, getDefaultCleanBlockCacheCapacity(false));
    // On a 64-bit machine with 16 GiB the clean capacity defaults to 1 GiB, but the unsynced
    // maximum stays at 64 MiB. A clean capacity set lower, say 20 MiB, lowers the maximum to 20
    // MiB.
    dirty = newRegistryDirtyBlockCache(Clock(), dbcLog, kSyncBufferBytes, static_cast<int64_t>(maxSyncBuffer),
                                       kSyncBufferBytes);
    if (jServer) journalSide = newJournalSideDirtyBlockCache();
  }
  // Held until the return, so no getter can see some caches replaced and others not.
  base::WriteGuard guard(lock_);
  // The old dirty cache is closed and replaced under the registry lock: a
  // writer it turns away asks the registry again and gets the new one.
  if (dirty && dirtyBcache_ && !dirtyBcache_->CloseIfClean()) {
    (void)dirty->Shutdown();
    // Neither new dirty cache was installed, so they are shut down here. The other new caches just
    // go away with their last reference.
    if (journalSide) (void)journalSide->Shutdown();
    return base::NewError("Cannot reset the caches while writes are unsynced; sync first");
  }
  // Past this point there is no error return: the old dirty cache is already closed and has to be
  // replaced.
  mdcache_ = std::move(mdcache);
  kcache_ = std::move(kcache);
  kbcache_ = std::move(kbcache);
  // The clean cache is wrapped only together with a dirty one, so minimal mode installs it bare
  // even when a journal is given. Both wrapping calls run with lock_ held exclusively, so they
  // must not use the registry's getters.
  if (dirty && jServer) {
    // Wrapped before anyone sees them: a journaled folder's write never
    // lands in the cache the journal does not read.
    dirty = jServer->newJournalDirtyBlockCache(std::move(dirty), std::move(journalSide));
    clean = jServer->newJournalBlockCache(std::move(clean));
  }
  bcache_ = std::move(clean);
  if (mode_ == InitMode::Minimal) return std::shared_ptr<::libtarn::DirtyBlockCache>();
  // After the swap `dirty` is the old cache, already closed by CloseIfClean. It is returned
  // instead of being released here, so the caller can finish its shutdown outside the lock.
  std::swap(dirtyBcache_, dirty);
  return dirty;
}

// Null until SetTARNOps has run. The caller gets its own reference, so a component replaced in the
// meantime stays alive until the caller lets go of it; two calls in a row may give different
// objects.
std::shared_ptr<::libtarn::TARNOps> ConfigLocal::TARNOps() const { return Get(tarn_); }
void ConfigLocal::SetTARNOps(std::shared_ptr<::libtarn::TARNOps> tarn) { Replace(tarn_, std::move(tarn)); }
std::shared_ptr<::libtarn::VEVUV> ConfigLocal::VEVUV() const { return Get(vevuv_); }
void ConfigLocal::SetVEVUV(std::shared_ptr<::libtarn::VEVUV> vevuv) { Replace(vevuv_, std::move(vevuv)); }
// The same object as VEVUV(), seen through another interface; SetVEVUV therefore changes both
// answers.
std::shared_ptr<::libtarn::CurrentSessionGetter> ConfigLocal::CurrentSessionGetter() const { return Get(vevuv_); }
std::shared_ptr<::libtarn::KeyManager> ConfigLocal::KeyManager() const { return Get(keyman_); }
void ConfigLocal::SetKeyManager(std::shared_ptr<::libtarn::KeyManager> keyman) { Replace(keyman_, std::move(keyman)); }
// Served by the key manager, so it has no setter of its own and follows SetKeyManager.
std::shared_ptr<blockKeyGetter> ConfigLocal::keyGetter() const { return Get(keyman_); }
std::shared_ptr<::libtarn::Reporter> ConfigLocal::Reporter() const { return Get(rep_); }
void ConfigLocal::SetReporter(std::shared_ptr<::libtarn::Reporter> rep) { Replace(rep_, std::move(rep)); }
std::shared_ptr<::libtarn::KeyCache> ConfigLocal::KeyCache() const { return Get(kcache_); }
void ConfigLocal::SetKeyCache(std::shared_ptr<::libtarn::KeyCache> kcache) { Replace(kcache_, std::move(kcache)); }
std::shared_ptr<::libtarn::KeyBundleCache> ConfigLocal::KeyBundleCache() const { return Get(kbcache_); }
void ConfigLocal::SetKeyBundleCache(std::shared_ptr<::libtarn::KeyBundleCache> kbcache) {
  Replace(kbcache_, std::move(kbcache));
}
std::shared_ptr<::libtarn::BlockCache> ConfigLocal::BlockCache() const { return Get(bcache_); }
void ConfigLocal::SetBlockCache(std::shared_ptr<::libtarn::BlockCache> bcache) { Replace(bcache_, std::move(bcache)); }
std::shared_ptr<::libtarn::DirtyBlockCache> ConfigLocal::DirtyBlockCache() const { return Get(dirtyBcache_); }
void ConfigLocal::SetDirtyBlockCache(std::shared_ptr<::libtarn::DirtyBlockCache> dirtyBcache) {
  Replace(dirtyBcache_, std::move(dirtyBcache));
}
// Null until the disk cache has been made; unlike the block caches above, it has no plain setter.
std::shared_ptr<::libtarn::DiskBlockCache> ConfigLocal::DiskBlockCache() const { return Get(diskBlockCache_); }
std::shared_ptr<::libtarn::DiskLimiter> ConfigLocal::DiskLimiter() const { return Get(diskLimiter_); }

std::shared_ptr<EventuallyConsistentQuotaUsage> ConfigLocal::getQuotaUsage(
    const oxbeam1::UserOrTeamID& usageID) {
  {
    // The usual case, an ID already known, needs only the shared lock, so lookups do not hold each
    // other up.
    base::ReadGuard guard(quotaUsageLock_);
    if (auto it = quotaUsage_.find(usageID); it != quotaUsage_.end()) return it->second;
  }
  base::WriteGuard guard(quotaUsageLock_);
  auto& cache = quotaUsage_[usageID];
  // Looked up again because another task may have made the entry between the two locks. Without
  // this test the second task would replace the first one's object, and the two would count
  // separately.
  if (cache) return cache;
  std::optional<oxbeam1::TeamID> tid;
  // For a user's ID `tid` stays empty; only a team's ID is passed on.
  if (usageID.IsTeamOrSubteam()) {
    if (auto team = usageID.AsTeam(); team.ok()) tid = team.value();
  }
  // Made while quotaUsageLock_ is held but lock_ is not, so the new object can use the getters of
  // the registry it is given.
  cache = newRegistryQuotaUsage(*this, "BDL", tid);
  return cache;
}
std::shared_ptr<tarncodec::Codec> ConfigLocal::Codec() const { return Get(codec_); }

void ConfigLocal::SetCodec(std::shared_ptr<tarncodec::Codec> codec) {
  base::WriteGuard guard(lock_);
  codec_ = std::move(codec);
  // Done before the lock is released, so no caller can fetch the new codec before the operation
  // records are registered. A null codec is accepted and simply clears the field.
  if (codec_) RegisterOps(*codec_);
}

std::shared_ptr<::libtarn::MDOps> ConfigLocal::MDOps() const { return Get(mdops_); }
void ConfigLocal::SetMDOps(std::shared_ptr<::libtarn::MDOps> mdops) { Replace(mdops_, std::move(mdops)); }
std::shared_ptr<::libtarn::KeyOps> ConfigLocal::KeyOps() const { return Get(kops_); }
void ConfigLocal::SetKeyOps(std::shared_ptr<::libtarn::KeyOps> kops) { Replace(kops_, std::move(kops)); }
std::shared_ptr<::libtarn::Crypto> ConfigLocal::Crypto() const { return Get(crypto_); }
void ConfigLocal::SetCrypto(std::shared_ptr<::libtarn::Crypto> crypto) { Replace(crypto_, std::move(crypto)); }
// Signing is done by the crypto component, so SetCrypto replaces the signer too.
std::shared_ptr<tarncrypto::Signer> ConfigLocal::Signer() const { return Get(crypto_); }

std::shared_ptr<const CryptoCommon> ConfigLocal::cryptoPure() const {
  // Fetched once and kept, so that a SetCrypto running at the same time cannot change the object
  // between the null test and its use.
  std::shared_ptr<::libtarn::Crypto> crypto = Get(crypto_);
  if (!crypto) return nullptr;
  // The result points at the CryptoCommon part but shares ownership of the whole Crypto, so the
  // part stays valid for as long as the caller holds it, even after SetCrypto.
  return std::shared_ptr<const CryptoCommon>(crypto, &crypto->cryptoPure());
}

std::shared_ptr<::libtarn::MDCache> ConfigLocal::MDCache() const { return Get(mdcache_); }
void ConfigLocal::SetMDCache(std::shared_ptr<::libtarn::MDCache> mdcache) { Replace(mdcache_, std::move(mdcache)); }
std::shared_ptr<::libtarn::BlockOps> ConfigLocal::BlockOps() const { return Get(bops_); }
void ConfigLocal::SetBlockOps(std::shared_ptr<::libtarn::BlockOps> bops) { Replace(bops_, std::move(bops)); }
std::shared_ptr<::libtarn::MDServer> ConfigLocal::MDServer() const { return Get(mdserv_); }
void ConfigLocal::SetMDServer(std::shared_ptr<::libtarn::MDServer> mdserv) { Replace(mdserv_, std::move(mdserv)); }
std::shared_ptr<::libtarn::BlockServer> ConfigLocal::BlockServer() const { return Get(bserv_); }
void ConfigLocal::SetBlockServer(std::shared_ptr<::libtarn::BlockServer> bserv) { Replace(bserv_, std::move(bserv)); }
std::shared_ptr<::libtarn::KeyServer> ConfigLocal::KeyServer() const { return Get(keyserv_); }
void ConfigLocal::SetKeyServer(std::shared_ptr<::libtarn::KeyServer> keyserv) {
  Replace(keyserv_, std::move(keyserv));
}
std::shared_ptr<::libtarn::OxbeamService> ConfigLocal::OxbeamService() const { return Get(service_); }
void ConfigLocal::SetOxbeamService(std::shared_ptr<::libtarn::OxbeamService> service) {
  Replace(service_, std::move(service));
}
std::shared_ptr<::libtarn::BlockSplitter> ConfigLocal::BlockSplitter() const { return Get(bsplit_); }
void ConfigLocal::SetBlockSplitter(std::shared_ptr<::libtarn::BlockSplitter> bsplit) {
  Replace(bsplit_, std::move(bsplit));
}
std::shared_ptr<blockChangesReader> ConfigLocal::BlockChangesReader() const { return Get(changesReader_); }
void ConfigLocal::SetBlockChangesReader(std::shared_ptr<blockChangesReader> reader) {
  Replace(changesReader_, std::move(reader));
}
std::shared_ptr<::libtarn::Notifier> ConfigLocal::Notifier() const { return Get(notifier_); }
void ConfigLocal::SetNotifier(std::shared_ptr<::libtarn::Notifier> notifier) {
  Replace(notifier_, std::move(notifier));
}
std::shared_ptr<base::Clock> ConfigLocal::Clock() const { return Get(clock_); }
void ConfigLocal::SetClock(std::shared_ptr<base::Clock> clock) { Replace(clock_, std::move(clock)); }
std::shared_ptr<::libtarn::ConflictRenamer> ConfigLocal::ConflictRenamer() const { return Get(renamer_); }
void ConfigLocal::SetConflictRenamer(std::shared_ptr<::libtarn::ConflictRenamer> renamer) {
  Replace(renamer_, std::move(renamer));
}
// Read without lock_, unlike the components above, so SetMetricsRegistry has to be done before
// other threads use the registry.
std::shared_ptr<metricsutil::Registry> ConfigLocal::MetricsRegistry() const { return registry_; }
void ConfigLocal::SetMetricsRegistry(std::shared_ptr<metricsutil::Registry> registry) {
  registry_ = std::move(registry);
}
// Also without lock_: a replacement belongs to start-up, before other threads can read the field.
std::shared_ptr<::libtarn::RekeyQueue> ConfigLocal::RekeyQueue() const { return rekeyQueue_; }
void ConfigLocal::SetRekeyQueue(std::shared_ptr<::libtarn::RekeyQueue> rekeyQueue) {
  rekeyQueue_ = std::move(rekeyQueue);
}

MetadataVer ConfigLocal::MetadataVersion() const {
  base::ReadGuard guard(lock_);
  return metadataVersion_;
}

void ConfigLocal::SetMetadataVersion(MetadataVer ver) {
  base::WriteGuard guard(lock_);
  metadataVersion_ = ver;
}

// A constant of the program, not a setting: there is no setter or field behind it.
DataVer ConfigLocal::DataVersion() const { return DataVerMultiLevel; }

bool ConfigLocal::DoBackgroundFlushes() const {
  // Minimal mode never flushes in the background, whatever SetDoBackgroundFlushes stored. mode_ is
  // const, so it is read before taking the lock.
  if (mode_ == InitMode::Minimal) return false;
  base::ReadGuard guard(lock_);
  return !noBGFlush_;
}

void ConfigLocal::SetDoBackgroundFlushes(bool doFlushes) {
  base::WriteGuard guard(lock_);
  // Stored inverted, so that the field's initial false means flushing is on.
  noBGFlush_ = !doFlushes;
}

base::Duration ConfigLocal::RekeyWithPromptWaitTime() const {
  base::ReadGuard guard(lock_);
  return rwpWaitTime_;
}

void ConfigLocal::SetRekeyWithPromptWaitTime(base::Duration d) {
  base::WriteGuard guard(lock_);
  rwpWaitTime_ = d;
}

int ConfigLocal::BGFlushDirOpBatchSize() const {
  base::ReadGuard guard(lock_);
  return bgFlushDirOpBatchSize_;
}

void ConfigLocal::SetBGFlushDirOpBatchSize(int size) {
  base::WriteGuard guard(lock_);
  bgFlushDirOpBatchSize_ = size;
}

base::Duration ConfigLocal::BGFlushPeriod() const {
  base::ReadGuard guard(lock_);
  return bgFlushPeriod_;
}

void ConfigLocal::SetBGFlushPeriod(base::Duration d) {
  base::WriteGuard guard(lock_);
  bgFlushPeriod_ = d;
}

std::shared_ptr<logger::Logger> ConfigLocal::MakeLogger(const std::string& module) const {
  // loggerFn_ is const and may be empty; callers have to accept a null logger.
  return loggerFn_ ? loggerFn_(module) : nullptr;
}

void ConfigLocal::SetTraceOptions(bool enabled) {
  base::WriteGuard guard(traceLock_);
  // Affects only traces started afterwards. One already running is still finished, because
  // MaybeFinishTrace goes by the context and not by this flag.
  traceEnabled_ = enabled;
}

base::Context ConfigLocal::MaybeStartTrace(const base::Context& ctx, const std::string& family,
                                           const std::string& title) const {
  {
    base::ReadGuard guard(traceLock_);
    // With tracing off the caller's context comes back unchanged, which later makes
    // MaybeFinishTrace do nothing. The lock is released before the trace is made.
    if (!traceEnabled_) return ctx;
  }
  std::shared_ptr<metricsutil::RequestTrace> trace = metricsutil::NewRequestTrace(family, title);
  trace->SetMaxEvents(kTraceEvents);
  return metricsutil::NewContextWithTrace(ctx, std::move(trace));
}

void ConfigLocal::MaybeFinishTrace(const base::Context& ctx, const base::Error& err) const {
  const std::shared_ptr<metricsutil::RequestTrace>* trace = metricsutil::TraceFromContext(ctx);
  // No trace in the context: tracing was off when the request began, or the context did not come
  // from MaybeStartTrace.
  if (trace == nullptr) return;
  // The error has to be recorded before Finish, which ends the trace on both paths.
  if (err) {
    (*trace)->LazyPrintf("err=%+v", err);
    (*trace)->SetError();
  }
  (*trace)->Finish();
}

}  // namespace libtarn
