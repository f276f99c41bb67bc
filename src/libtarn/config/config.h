// Config: the component registry, through which every part of the file
// system reaches every long-lived component and shared setting. Components
// are given it at construction and ask it for their collaborators when they
// need them, so that one asking after a replacement (a block server wrapped
// by the write journal, say) gets the new one. ConfigLocal is the only
// implementation.
//
// Getters of components answer the current reference; setters only replace
// it, neither shutting down nor releasing the old one. Any task may call them
// at any time; no component is called under the registry's lock.
//
// A registry that start-up built answers every component but the optional
// ones: NewConfigLocal sets the clock, the reporter, the conflict renamer,
// the caches, the codec, the key operations and the rekey queue, and start-up
// sets the rest before it makes the facade (registry_parts.h lists them), so
// callers rely on them. The optional parts may answer none: the dirty block
// cache and the metrics registry in minimal mode, the disk block cache when
// it is off, and the disk limiter until it is enabled (start-up does). Their
// callers test for none or use the checked getters of registry_parts.h. A
// registry a test builds has what the test set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/data_types.h"
#include "libtarn/journal/background_work_status.h"
#include "libtarn/journal/server_set.h"
#include "libtarn/util/data_version.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tlf/id.h"

namespace logger {
class Logger;
}
namespace metricsutil {
class Registry;
}
namespace tarncodec {
class Codec;
}
namespace tarncrypto {
class Signer;
}

namespace libtarn {

class BlockCache;
class BlockOps;
class BlockServer;
class BlockSplitter;
class ConflictRenamer;
class Crypto;
class CryptoCommon;
class CurrentSessionGetter;
class DirtyBlockCache;
class DiskBlockCache;
class DiskLimiter;
class EventuallyConsistentQuotaUsage;
class JournalServer;
class KeyBundleCache;
class KeyCache;
class KeyManager;
class KeyOps;
class KeyServer;
class MDCache;
class MDOps;
class MDServer;
class Notifier;
class OxbeamService;
class RekeyQueue;
class Reporter;
class TARNOps;
class VEVUV;
class blockChangesReader;
class blockKeyGetter;

// None: success; one: that error; more: "Multiple errors on shutdown: [a b]".
base::Error combineShutdownErrors(const std::vector<base::Error>& errs);

class Config : public dataVersioner {
 public:
  ~Config() override = default;

  // Components. The narrower views (CurrentSessionGetter, keyGetter, Signer,
  // cryptoPure) answer the VEVUV, key manager or crypto component.
  virtual std::shared_ptr<::libtarn::TARNOps> TARNOps() const = 0;
  virtual void SetTARNOps(std::shared_ptr<::libtarn::TARNOps> tarn) = 0;
  virtual std::shared_ptr<::libtarn::VEVUV> VEVUV() const = 0;
  virtual void SetVEVUV(std::shared_ptr<::libtarn::VEVUV> vevuv) = 0;
  virtual std::shared_ptr<::libtarn::CurrentSessionGetter> CurrentSessionGetter() const = 0;
  virtual std::shared_ptr<::libtarn::KeyManager> KeyManager() const = 0;
  virtual void SetKeyManager(std::shared_ptr<::libtarn::KeyManager> keyman) = 0;
  virtual std::shared_ptr<blockKeyGetter> keyGetter() const = 0;
  virtual std::shared_ptr<::libtarn::Reporter> Reporter() const = 0;
  virtual void SetReporter(std::shared_ptr<::libtarn::Reporter> rep) = 0;
  virtual std::shared_ptr<::libtarn::KeyCache> KeyCache() const = 0;
  virtual void SetKeyCache(std::shared_ptr<::libtarn::KeyCache> kcache) = 0;
  virtual std::shared_ptr<::libtarn::KeyBundleCache> KeyBundleCache() const = 0;
  virtual void SetKeyBundleCache(std::shared_ptr<::libtarn::KeyBundleCache> kbcache) = 0;
  virtual std::shared_ptr<::libtarn::BlockCache> BlockCache() const = 0;
  virtual void SetBlockCache(std::shared_ptr<::libtarn::BlockCache> bcache) = 0;
  virtual std::shared_ptr<::libtarn::DirtyBlockCache> DirtyBlockCache() const = 0;
  virtual void SetDirtyBlockCache(std::shared_ptr<::libtarn::DirtyBlockCache> dirtyBcache) = 0;
  // New empty metadata, key, key bundle, clean and dirty block caches; the
  // clean capacity is kept. Refused while writes are unsynced, which only the
  // dirty cache holds.
  virtual base::Error ResetCaches() = 0;
  // Shuts every component down in a fixed order, the facade first; the
  // disk limiter stays. For a registry whose start-up completed.
  virtual base::Error Shutdown(const base::Context& ctx) = 0;
  virtual std::shared_ptr<::libtarn::DiskBlockCache> DiskBlockCache() const = 0;
  virtual std::shared_ptr<::libtarn::DiskLimiter> DiskLimiter() const = 0;
  // Makes the disk limiter over the volume of `root`, once; a second call
  // fails with "c.diskLimiter is already non-nil".
  virtual base::Error EnableDiskLimiter(const std::string& root) = 0;
  // Makes the write journal under `journalRoot` and routes the block server,
  // metadata operations and block caches through it; once per registry
  // ("Trying to enable journaling twice"). The wrappers stay installed when
  // enabling this user's existing journals fails. Only journals written for
  // `servers`, the registry's, are flushed.
  virtual base::Error EnableJournaling(const base::Context& ctx, const std::string& journalRoot,
                                       const ServerSet& servers, TLFJournalBackgroundWorkStatus bws) = 0;
  // Makes the disk block cache unless there is one.
  virtual base::Error MakeDiskBlockCacheIfNotExists() = 0;
  // Whether the folder was marked as kept synced.
  virtual bool IsSyncedTlf(const tlf::ID& tlf) const = 0;
  // Marks or unmarks the folder; marking needs the disk cache that keeps
  // synced folders.
  virtual base::Error SetTlfSyncState(const tlf::ID& tlf, bool isSynced) = 0;
  // The quota usage cache of a user or team, made on first use and kept.
  virtual std::shared_ptr<EventuallyConsistentQuotaUsage> getQuotaUsage(
      const oxbeam1::UserOrTeamID& usageID) = 0;
  virtual std::shared_ptr<tarncodec::Codec> Codec() const = 0;
  // Also registers the operation records on the codec as extension types.
  virtual void SetCodec(std::shared_ptr<tarncodec::Codec> codec) = 0;
  virtual std::shared_ptr<::libtarn::MDOps> MDOps() const = 0;
  virtual void SetMDOps(std::shared_ptr<::libtarn::MDOps> mdops) = 0;
  virtual std::shared_ptr<::libtarn::KeyOps> KeyOps() const = 0;
  virtual void SetKeyOps(std::shared_ptr<::libtarn::KeyOps> kops) = 0;
  virtual std::shared_ptr<::libtarn::Crypto> Crypto() const = 0;
  virtual void SetCrypto(std::shared_ptr<::libtarn::Crypto> crypto) = 0;
  virtual std::shared_ptr<tarncrypto::Signer> Signer() const = 0;
  virtual std::shared_ptr<const CryptoCommon> cryptoPure() const = 0;
  virtual std::shared_ptr<::libtarn::MDCache> MDCache() const = 0;
  virtual void SetMDCache(std::shared_ptr<::libtarn::MDCache> mdcache) = 0;
  virtual std::shared_ptr<::libtarn::BlockOps> BlockOps() const = 0;
  virtual void SetBlockOps(std::shared_ptr<::libtarn::BlockOps> bops) = 0;
  virtual std::shared_ptr<::libtarn::MDServer> MDServer() const = 0;
  virtual void SetMDServer(std::shared_ptr<::libtarn::MDServer> mdserv) = 0;
  virtual std::shared_ptr<::libtarn::BlockServer> BlockServer() const = 0;
  virtual void SetBlockServer(std::shared_ptr<::libtarn::BlockServer> bserv) = 0;
  virtual std::shared_ptr<::libtarn::KeyServer> KeyServer() const = 0;
  virtual void SetKeyServer(std::shared_ptr<::libtarn::KeyServer> keyserv) = 0;
  virtual std::shared_ptr<::libtarn::OxbeamService> OxbeamService() const = 0;
  virtual void SetOxbeamService(std::shared_ptr<::libtarn::OxbeamService> service) = 0;
  virtual std::shared_ptr<::libtarn::BlockSplitter> BlockSplitter() const = 0;
  virtual void SetBlockSplitter(std::shared_ptr<::libtarn::BlockSplitter> bsplit) = 0;
  // Reads the changes a revision moved out into blocks, for every reader of
  // revisions; without one such revisions fail to decrypt.
  virtual std::shared_ptr<blockChangesReader> BlockChangesReader() const = 0;
  virtual void SetBlockChangesReader(std::shared_ptr<blockChangesReader> reader) = 0;
  virtual std::shared_ptr<::libtarn::Notifier> Notifier() const = 0;
  virtual void SetNotifier(std::shared_ptr<::libtarn::Notifier> notifier) = 0;
  virtual std::shared_ptr<base::Clock> Clock() const = 0;
  virtual void SetClock(std::shared_ptr<base::Clock> clock) = 0;
  virtual std::shared_ptr<::libtarn::ConflictRenamer> ConflictRenamer() const = 0;
  virtual void SetConflictRenamer(std::shared_ptr<::libtarn::ConflictRenamer> renamer) = 0;
  // None in minimal mode. Set only during start-up.
  virtual std::shared_ptr<metricsutil::Registry> MetricsRegistry() const = 0;
  virtual void SetMetricsRegistry(std::shared_ptr<metricsutil::Registry> registry) = 0;
  // Set only during start-up.
  virtual std::shared_ptr<::libtarn::RekeyQueue> RekeyQueue() const = 0;
  virtual void SetRekeyQueue(std::shared_ptr<::libtarn::RekeyQueue> rekeyQueue) = 0;

  // Settings.
  virtual MetadataVer MetadataVersion() const = 0;
  virtual void SetMetadataVersion(MetadataVer ver) = 0;
  // Always the multi-level version: the newest this system writes and reads.
  DataVer DataVersion() const override = 0;
  // False in minimal mode, whatever was set.
  virtual bool DoBackgroundFlushes() const = 0;
  virtual void SetDoBackgroundFlushes(bool doFlushes) = 0;
  virtual base::Duration RekeyWithPromptWaitTime() const = 0;
  virtual void SetRekeyWithPromptWaitTime(base::Duration d) = 0;
  virtual InitMode Mode() const = 0;
  // Set only during start-up.
  virtual base::Duration DelayedCancellationGracePeriod() const = 0;
  virtual void SetDelayedCancellationGracePeriod(base::Duration d) = 0;
  virtual base::Duration QuotaReclamationPeriod() const = 0;
  virtual base::Duration QuotaReclamationMinUnrefAge() const = 0;
  virtual base::Duration QuotaReclamationMinHeadAge() const = 0;
  virtual int ReqsBufSize() const = 0;
  virtual uint32_t MaxNameBytes() const = 0;
  virtual uint64_t MaxDirBytes() const = 0;
  virtual std::string StorageRoot() const = 0;
  // Set only during start-up.
  virtual base::Duration TLFValidDuration() const = 0;
  virtual void SetTLFValidDuration(base::Duration d) = 0;
  virtual int BGFlushDirOpBatchSize() const = 0;
  virtual void SetBGFlushDirOpBatchSize(int size) = 0;
  virtual base::Duration BGFlushPeriod() const = 0;
  virtual void SetBGFlushPeriod(base::Duration d) = 0;

  // The logger of a module; the empty name gives the library's main logger.
  virtual std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const = 0;
  // Request tracing, off until switched on.
  virtual void SetTraceOptions(bool enabled) = 0;
  // With tracing on, ctx carrying a new request trace of at most 25 events;
  // otherwise ctx itself.
  virtual base::Context MaybeStartTrace(const base::Context& ctx, const std::string& family,
                                        const std::string& title) const = 0;
  // Finishes the trace ctx carries, marked failed with the line "err=%+v"
  // when err is set; nothing without a trace.
  virtual void MaybeFinishTrace(const base::Context& ctx, const base::Error& err) const = 0;
};

}  // namespace libtarn
