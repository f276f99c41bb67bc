// ConfigLocal: the component registry. Start-up makes one with
// NewConfigLocal, fills it in a fixed order and hands it to every component
// as a Config; it lives until the process ends. Its construction starts no
// thread. Getters take the registry's read-write lock shared and setters
// exclusive, each only while reading or replacing the reference; the settings
// marked "set only during start-up" take no lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "base/rw_mutex.h"
#include "libtarn/config/config.h"
#include "libtarn/config/registry_link.h"

namespace libtarn {

// The logger of a module name.
using LoggerMaker = std::function<std::shared_ptr<logger::Logger>(const std::string& module)>;

// "tarn" for the empty module, otherwise "tarn(" module ")": the names of the
// library's loggers.
std::string ModuleLoggerName(const std::string& prefix, const std::string& module);

// An eighth of the machine's memory; 64 MiB when the memory cannot be read.
// A 32-bit process caps it at 64 MiB to spare its address space; a 64-bit one
// at 1 GiB, so that the working set of a few large files stays cached.
uint64_t getDefaultCleanBlockCacheCapacity(bool wideAddressSpace = sizeof(void*) >= 8);

class ConfigLocal final : public Config, public registryLinkOwner {
 public:
  ConfigLocal(const ConfigLocal&) = delete;
  ConfigLocal& operator=(const ConfigLocal&) = delete;
  ~ConfigLocal() override;

  std::shared_ptr<registryLink> Link() const override { return link_; }

  std::shared_ptr<::libtarn::TARNOps> TARNOps() const override;
  void SetTARNOps(std::shared_ptr<::libtarn::TARNOps> tarn) override;
  std::shared_ptr<::libtarn::VEVUV> VEVUV() const override;
  void SetVEVUV(std::shared_ptr<::libtarn::VEVUV> vevuv) override;
  std::shared_ptr<::libtarn::CurrentSessionGetter> CurrentSessionGetter() const override;
  std::shared_ptr<::libtarn::KeyManager> KeyManager() const override;
  void SetKeyManager(std::shared_ptr<::libtarn::KeyManager> keyman) override;
  std::shared_ptr<blockKeyGetter> keyGetter() const override;
  std::shared_ptr<::libtarn::Reporter> Reporter() const override;
  void SetReporter(std::shared_ptr<::libtarn::Reporter> rep) override;
  std::shared_ptr<::libtarn::KeyCache> KeyCache() const override;
  void SetKeyCache(std::shared_ptr<::libtarn::KeyCache> kcache) override;
  std::shared_ptr<::libtarn::KeyBundleCache> KeyBundleCache() const override;
  void SetKeyBundleCache(std::shared_ptr<::libtarn::KeyBundleCache> kbcache) override;
  std::shared_ptr<::libtarn::BlockCache> BlockCache() const override;
  void SetBlockCache(std::shared_ptr<::libtarn::BlockCache> bcache) override;
  std::shared_ptr<::libtarn::DirtyBlockCache> DirtyBlockCache() const override;
  void SetDirtyBlockCache(std::shared_ptr<::libtarn::DirtyBlockCache> dirtyBcache) override;
  base::Error ResetCaches() override;
  base::Error Shutdown(const base::Context& ctx) override;
  // Whether the metadata server is one of this process (in memory or on
  // disk) that is still running, so shutting down may check stored state.
  bool CheckStateOnShutdown() const;
  std::shared_ptr<::libtarn::DiskBlockCache> DiskBlockCache() const override;
  std::shared_ptr<::libtarn::DiskLimiter> DiskLimiter() const override;
  base::Error EnableDiskLimiter(const std::string& root) override;
  // StackJournalWrappers, then EnableExistingJournals.
  base::Error EnableJournaling(const base::Context& ctx, const std::string& journalRoot, const ServerSet& servers,
                               TLFJournalBackgroundWorkStatus bws) override;
  // Makes the write journal under `journalRoot` over the registry's block
  // server, metadata operations and block caches, and installs its wrappers
  // of them in their place, so that what is made next goes through it. Gives
  // the journal, with the error of wrapping the caches when that failed; the
  // wrappers stay installed either way. Once per registry, like
  // EnableJournaling.
  base::Result<std::shared_ptr<JournalServer>> StackJournalWrappers(const std::string& journalRoot,
                                                                    const ServerSet& servers);
  // Enables the current user's journals already under the root of the
  // journal that `stacked` gives; answers the error `stacked` carries too.
  base::Error EnableExistingJournals(const base::Context& ctx,
                                     const base::Result<std::shared_ptr<JournalServer>>& stacked,
                                     TLFJournalBackgroundWorkStatus bws);
  base::Error MakeDiskBlockCacheIfNotExists() override;
  bool IsSyncedTlf(const tlf::ID& tlf) const override;
  base::Error SetTlfSyncState(const tlf::ID& tlf, bool isSynced) override;
  // Two tasks asking for the same new ID get the same cache.
  std::shared_ptr<EventuallyConsistentQuotaUsage> getQuotaUsage(
      const oxbeam1::UserOrTeamID& usageID) override;
  std::shared_ptr<tarncodec::Codec> Codec() const override;
  void SetCodec(std::shared_ptr<tarncodec::Codec> codec) override;
  std::shared_ptr<::libtarn::MDOps> MDOps() const override;
  void SetMDOps(std::shared_ptr<::libtarn::MDOps> mdops) override;
  std::shared_ptr<::libtarn::KeyOps> KeyOps() const override;
  void SetKeyOps(std::shared_ptr<::libtarn::KeyOps> kops) override;
  std::shared_ptr<::libtarn::Crypto> Crypto() const override;
  void SetCrypto(std::shared_ptr<::libtarn::Crypto> crypto) override;
  std::shared_ptr<tarncrypto::Signer> Signer() const override;
  std::shared_ptr<const CryptoCommon> cryptoPure() const override;
  std::shared_ptr<::libtarn::MDCache> MDCache() const override;
  void SetMDCache(std::shared_ptr<::libtarn::MDCache> mdcache) override;
  std::shared_ptr<::libtarn::BlockOps> BlockOps() const override;
  void SetBlockOps(std::shared_ptr<::libtarn::BlockOps> bops) override;
  std::shared_ptr<::libtarn::MDServer> MDServer() const override;
  void SetMDServer(std::shared_ptr<::libtarn::MDServer> mdserv) override;
  std::shared_ptr<::libtarn::BlockServer> BlockServer() const override;
  void SetBlockServer(std::shared_ptr<::libtarn::BlockServer> bserv) override;
  std::shared_ptr<::libtarn::KeyServer> KeyServer() const override;
  void SetKeyServer(std::shared_ptr<::libtarn::KeyServer> keyserv) override;
  std::shared_ptr<::libtarn::OxbeamService> OxbeamService() const override;
  void SetOxbeamService(std::shared_ptr<::libtarn::OxbeamService> service) override;
  std::shared_ptr<::libtarn::BlockSplitter> BlockSplitter() const override;
  void SetBlockSplitter(std::shared_ptr<::libtarn::BlockSplitter> bsplit) override;
  std::shared_ptr<blockChangesReader> BlockChangesReader() const override;
  void SetBlockChangesReader(std::shared_ptr<blockChangesReader> reader) override;
  std::shared_ptr<::libtarn::Notifier> Notifier() const override;
  void SetNotifier(std::shared_ptr<::libtarn::Notifier> notifier) override;
  std::shared_ptr<base::Clock> Clock() const override;
  void SetClock(std::shared_ptr<base::Clock> clock) override;
  std::shared_ptr<::libtarn::ConflictRenamer> ConflictRenamer() const override;
  void SetConflictRenamer(std::shared_ptr<::libtarn::ConflictRenamer> renamer) override;
  std::shared_ptr<metricsutil::Registry> MetricsRegistry() const override;
  void SetMetricsRegistry(std::shared_ptr<metricsutil::Registry> registry) override;
  std::shared_ptr<::libtarn::RekeyQueue> RekeyQueue() const override;
  void SetRekeyQueue(std::shared_ptr<::libtarn::RekeyQueue> rekeyQueue) override;

  MetadataVer MetadataVersion() const override;
  void SetMetadataVersion(MetadataVer ver) override;
  DataVer DataVersion() const override;
  bool DoBackgroundFlushes() const override;
  void SetDoBackgroundFlushes(bool doFlushes) override;
  base::Duration RekeyWithPromptWaitTime() const override;
  void SetRekeyWithPromptWaitTime(base::Duration d) override;
  InitMode Mode() const override { return mode_; }
  base::Duration DelayedCancellationGracePeriod() const override { return delayedCancellationGracePeriod_; }
  void SetDelayedCancellationGracePeriod(base::Duration d) override { delayedCancellationGracePeriod_ = d; }
  base::Duration QuotaReclamationPeriod() const override { return qrPeriod_; }
  base::Duration QuotaReclamationMinUnrefAge() const override { return qrUnrefAge_; }
  base::Duration QuotaReclamationMinHeadAge() const override { return qrMinHeadAge_; }
  int ReqsBufSize() const override { return 20; }
  uint32_t MaxNameBytes() const override { return maxNameBytes_; }
  uint64_t MaxDirBytes() const override { return maxDirBytes_; }
  std::string StorageRoot() const override { return storageRoot_; }
  // Keeps `hold`, the storage root's lock, until Shutdown has stopped every
  // component that uses the root.
  void HoldStorageRoot(std::shared_ptr<const void> hold);
  base::Duration TLFValidDuration() const override { return tlfValidDuration_; }
  void SetTLFValidDuration(base::Duration d) override { tlfValidDuration_ = d; }
  int BGFlushDirOpBatchSize() const override;
  void SetBGFlushDirOpBatchSize(int size) override;
  base::Duration BGFlushPeriod() const override;
  void SetBGFlushPeriod(base::Duration d) override;

  std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const override;
  void SetTraceOptions(bool enabled) override;
  base::Context MaybeStartTrace(const base::Context& ctx, const std::string& family,
                                const std::string& title) const override;
  void MaybeFinishTrace(const base::Context& ctx, const base::Error& err) const override;

 private:
  friend std::shared_ptr<ConfigLocal> NewConfigLocal(InitMode mode, LoggerMaker loggerFn, std::string storageRoot);

  ConfigLocal(InitMode mode, LoggerMaker loggerFn, std::string storageRoot);

  // Makes new metadata, key and key bundle caches, a new clean block cache
  // keeping the old one's capacity (the default the first time) and, outside
  // minimal mode, a new dirty block cache, wrapped for the journal when one
  // is given. Gives the dirty cache it replaced; replaces nothing while the
  // old dirty cache holds writes.
  base::Result<std::shared_ptr<::libtarn::DirtyBlockCache>> resetCachesWithoutShutdown(
      JournalServer* jServer = nullptr);
  // Wraps the clean and dirty block caches for the journal.
  base::Error journalizeBcaches(JournalServer& jServer);
  std::shared_ptr<::libtarn::DirtyBlockCache> newJournalSideDirtyBlockCache();

  template <typename T>
  std::shared_ptr<T> Get(const std::shared_ptr<T>& field) const {
    base::ReadGuard guard(lock_);
    return field;
  }
  template <typename T>
  void Replace(std::shared_ptr<T>& field, std::shared_ptr<T> value) {
    base::WriteGuard guard(lock_);
    field = std::move(value);
  }

  const std::shared_ptr<registryLink> link_ = std::make_shared<registryLink>(this);
  mutable base::RWMutex lock_;
  std::shared_ptr<::libtarn::TARNOps> tarn_;
  std::shared_ptr<::libtarn::KeyManager> keyman_;
  std::shared_ptr<::libtarn::Reporter> rep_;
  std::shared_ptr<::libtarn::KeyCache> kcache_;
  std::shared_ptr<::libtarn::KeyBundleCache> kbcache_;
  std::shared_ptr<::libtarn::BlockCache> bcache_;
  std::shared_ptr<::libtarn::DirtyBlockCache> dirtyBcache_;
  std::shared_ptr<::libtarn::DiskBlockCache> diskBlockCache_;
  // Held while the disk cache is made.
  std::mutex diskCacheMakeLock_;
  std::shared_ptr<tarncodec::Codec> codec_;
  std::shared_ptr<::libtarn::MDOps> mdops_;
  std::shared_ptr<::libtarn::KeyOps> kops_;
  std::shared_ptr<::libtarn::Crypto> crypto_;
  std::shared_ptr<::libtarn::MDCache> mdcache_;
  std::shared_ptr<::libtarn::BlockOps> bops_;
  std::shared_ptr<::libtarn::MDServer> mdserv_;
  std::shared_ptr<::libtarn::BlockServer> bserv_;
  std::shared_ptr<::libtarn::KeyServer> keyserv_;
  std::shared_ptr<::libtarn::OxbeamService> service_;
  std::shared_ptr<::libtarn::BlockSplitter> bsplit_;
  std::shared_ptr<blockChangesReader> changesReader_;
  std::shared_ptr<::libtarn::Notifier> notifier_;
  std::shared_ptr<base::Clock> clock_;
  std::shared_ptr<::libtarn::VEVUV> vevuv_;
  std::shared_ptr<::libtarn::ConflictRenamer> renamer_;
  std::shared_ptr<metricsutil::Registry> registry_;
  const LoggerMaker loggerFn_;
  bool noBGFlush_ = false;
  base::Duration rwpWaitTime_;
  std::shared_ptr<::libtarn::DiskLimiter> diskLimiter_;
  std::map<tlf::ID, bool> syncedTlfs_;  // under lock_
  base::RWMutex quotaUsageLock_;
  std::map<oxbeam1::UserOrTeamID, std::shared_ptr<EventuallyConsistentQuotaUsage>> quotaUsage_;
  uint32_t maxNameBytes_ = 0;
  uint64_t maxDirBytes_ = 0;
  std::shared_ptr<::libtarn::RekeyQueue> rekeyQueue_;
  const std::string storageRoot_;
  std::shared_ptr<const void> storageRootHold_;  // under lock_
  mutable base::RWMutex traceLock_;
  bool traceEnabled_ = false;
  base::Duration qrPeriod_;
  base::Duration qrUnrefAge_;
  base::Duration qrMinHeadAge_;
  base::Duration delayedCancellationGracePeriod_;
  base::Duration tlfValidDuration_;
  int bgFlushDirOpBatchSize_ = 0;
  base::Duration bgFlushPeriod_;
  MetadataVer metadataVersion_ = MetadataVer::FirstValid;
  const InitMode mode_;
};

// A new registry set up with its defaults and its standard components: the
// wall clock, the simple reporter, the conflict renamer, the caches, the
// codec with the operation records, the key operations and the started
// rekey queue. A test that wants another component, or none, sets it after.
std::shared_ptr<ConfigLocal> NewConfigLocal(InitMode mode, LoggerMaker loggerFn, std::string storageRoot);

}  // namespace libtarn
