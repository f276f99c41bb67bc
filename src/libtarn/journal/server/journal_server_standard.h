// JournalServerStandard: the owner of every folder journal of the logged-in
// user and device. It names each journal's directory under the journal root,
// opens the journals on disk at login and shuts them down at logout, creates
// a journal on a folder's first use while auto-journaling is on, passes
// requests on to one folder's journal, and counts the dirty operations in
// flight so that no journal comes or goes under unsynced writes.
//
// Its lock comes before any folder journal's locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "ioutil/fs.h"
#include "ioutil/sync_group.h"
#include "libtarn/journal/journal_disk_sync.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/server_set.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/util/trace_logger.h"

namespace libtarn {

class ErrDiskLimitTimeout;

// A folder journal of the storage root that is not flushed; in the drive's
// error list from the login that found it.
class JournalKeptAsideError : public base::ErrorBase {
 public:
  JournalKeptAsideError(std::string dir, std::string reason) : dir_(std::move(dir)), reason_(std::move(reason)) {}
  std::string Message() const override;

 private:
  std::string dir_;
  std::string reason_;
};

// The persistent settings in "config.json".
struct journalServerConfig {
  bool EnableAuto = false;
  bool EnableAutoSetByUser = false;

  // Auto-journaling is on until the user turns it off.
  bool autoEnabled() const { return EnableAuto || !EnableAutoSetByUser; }
  bool reportedSetByUser() const { return EnableAuto || EnableAutoSetByUser; }
};

class JournalServerStandard : public JournalServer,
                              public journalDiskSyncer,
                              public std::enable_shared_from_this<JournalServerStandard> {
 public:
  // `dir` is the storage root joined with "tarn_journal"; empty stops the
  // program. Only journals written for `servers` are flushed.
  JournalServerStandard(Config& config, std::shared_ptr<logger::Logger> log, std::string dir, ServerSet servers,
                        std::shared_ptr<BlockCache> bcache, std::shared_ptr<DirtyBlockCache> dirtyBcache,
                        std::shared_ptr<BlockServer> bserv, std::shared_ptr<MDOps> mdOps,
                        std::shared_ptr<branchChangeListener> onBranchChange,
                        std::shared_ptr<mdFlushListener> onMDFlush);

  // JournalServer.
  JournalServerStatusAndIDs Status(const base::Context& ctx) override;
  base::Error EnableExistingJournals(const base::Context& ctx, const oxbeam1::UID& uid,
                                     const tarncrypto::VerifyingKey& key, TLFJournalBackgroundWorkStatus bws) override;
  std::shared_ptr<BlockServer> newJournalBlockServer() override;
  std::shared_ptr<MDOps> newJournalMDOps() override;
  std::shared_ptr<BlockCache> newJournalBlockCache(std::shared_ptr<BlockCache> delegate) override;
  std::shared_ptr<DirtyBlockCache> newJournalDirtyBlockCache(std::shared_ptr<DirtyBlockCache> syncCache,
                                                             std::shared_ptr<DirtyBlockCache> journalCache) override;
  base::Result<TLFJournalStatus> JournalStatus(const tlf::ID& id) override;
  bool JournalEnabled(const tlf::ID& id) override;
  base::Result<TLFJournalStatus> JournalStatusWithPaths(const base::Context& ctx, const tlf::ID& id,
                                                        chainsPathPopulator& populator) override;
  base::Error Wait(const base::Context& ctx, const tlf::ID& id) override;
  // Syncs the journals' files unless no change reached a journal since the
  // last sync that covered them all.
  base::Error SyncToDisk(const base::Context& ctx) override;
  std::shared_ptr<MDOps> delegateMDOps() override { return delegateMDOps_; }
  base::Error Enable(const base::Context& ctx, const tlf::ID& id, std::shared_ptr<const TlfHandle> handle,
                     TLFJournalBackgroundWorkStatus bws) override;
  base::Error Flush(const base::Context& ctx, const tlf::ID& id) override;
  base::Error PauseBackgroundWork(const base::Context& ctx, const tlf::ID& id,
                                  std::shared_ptr<const TlfHandle> handle) override;
  void StopBackgroundWork(const base::Context& ctx, const tlf::ID& id) override;
  void ResumeBackgroundWork(const base::Context& ctx, const tlf::ID& id) override;
  base::Result<bool> Disable(const base::Context& ctx, const tlf::ID& id) override;
  base::Error EnableAuto(const base::Context& ctx) override;
  base::Error DisableAuto(const base::Context& ctx) override;
  base::Error dropBlocksOfFailedRevision(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                         tarnmd::Revision rev,
                                         const std::vector<tarnblock::ID>& ids) override;
  void dirtyOpStart(const tlf::ID& id) override;
  void dirtyOpEnd(const tlf::ID& id) override;

  // The folder's journal, created while auto-journaling is on; null when
  // there is none. `handle` may be null.
  std::shared_ptr<tlfJournal> getTLFJournal(const tlf::ID& id, const TlfHandle* handle);
  bool hasTLFJournal(const tlf::ID& id);
  // Counts a change that a program's fsync must make last (a put, a
  // reference, a resolution or a pruned branch that reached a journal), once
  // its files were written. The journals' flushes write files too, but a
  // crash that loses those only flushes again.
  void noteChange() { changes_->fetch_add(1, std::memory_order_acq_rel); }

  // At most one over-quota error a minute, for all folders.
  base::Error maybeReturnOverQuotaError(int64_t usedQuotaBytes, int64_t quotaBytes);
  // Marks a disk-limit error reportable at most once a minute.
  base::Error maybeMakeDiskLimitErrorReportable(const base::Error& err);

  // Logout: waits for dirty operations, then shuts every journal down and
  // forgets them and the user.
  void shutdownExistingJournals(const base::Context& ctx);
  // Process end: shuts every journal down and keeps the map.
  void shutdown(const base::Context& ctx);

  std::string rootPath() const;
  std::string configPath() const;

  Config& config() const { return config_; }
  const traceLogger& log() const { return log_; }
  const std::shared_ptr<BlockServer>& delegateBlockServer() const { return delegateBlockServer_; }
  void setDelegateCaches(std::shared_ptr<BlockCache> bcache, std::shared_ptr<DirtyBlockCache> dirtyBcache);

 private:
  using journalMap = std::map<tlf::ID, std::shared_ptr<tlfJournal>>;
  // What one directory of the journal root comes to at login: a journal to
  // flush, one kept aside, or neither.
  struct existingJournal {
    std::shared_ptr<tlfJournal> journal;
    std::optional<KeptAsideJournal> keptAside;
  };

  base::Error readConfig();
  base::Error writeConfig();
  std::string tlfJournalPathLocked(const tlf::ID& id) const;
  base::Result<std::shared_ptr<tlfJournal>> enableLocked(const base::Context& ctx, const tlf::ID& id,
                                                         const oxbeam1::UserOrTeamID& chargedTo,
                                                         TLFJournalBackgroundWorkStatus bws, bool allowEnableIfDirty);
  existingJournal enableExistingJournal(const base::Context& ctx, const ioutil::FileInfo& entry,
                                        TLFJournalBackgroundWorkStatus bws);
  // The steps of EnableExistingJournals: the user whose journals these are,
  // taken once; every directory of the journal root opened side by side;
  // what they came to kept, answering whether a repair wrote anything.
  base::Error takeCurrentUserLocked(const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key);
  base::Result<std::vector<existingJournal>> openExistingJournals(const base::Context& ctx,
                                                                  TLFJournalBackgroundWorkStatus bws);
  bool adoptExistingLocked(std::vector<existingJournal> found, std::vector<std::shared_ptr<tlfJournal>>& opened);
  // Why the journal in `dir` is not for these servers; empty when it is.
  base::Result<std::string> otherServersLocked(const std::string& dir) const;
  // A journal that is not flushed, unless it holds nothing to flush.
  std::optional<KeptAsideJournal> keepAside(const base::Context& ctx, const std::string& dir,
                                            const std::string& why) const;

  // Each journal kept aside goes into the reporter's errors.
  void reportKeptAside(const base::Context& ctx, const std::vector<KeptAsideJournal>& keptAside) const;
  void shutdownExistingJournalsLocked(const base::Context& ctx, std::unique_lock<std::shared_mutex>& lock);
  // The journals in the map, for a step that runs without the server's lock.
  std::vector<std::shared_ptr<tlfJournal>> journals();
  std::shared_ptr<DirtyBlockCache> delegateDirtyBlockCache();

  Config& config_;
  traceLogger log_;
  traceLogger deferLog_;
  const std::string dir_;
  const ServerSet servers_;
  // Every journal's files sit below dir_ and last when a program syncs.
  ioutil::SyncGroup syncGroup_;
  // Changes counted so far, and how many of them the last good sync covered;
  // shared with the branch listener, which counts a journal's conversions.
  // The first sync after a start always runs.
  const std::shared_ptr<std::atomic<uint64_t>> changes_ = std::make_shared<std::atomic<uint64_t>>(1);
  std::atomic<uint64_t> syncedChanges_{0};
  // A barrier record was written after the last sync: a clean stop syncs
  // once more for it.
  std::atomic<bool> unsyncedBarriers_{false};
  std::mutex delegateCachesLock_;
  std::shared_ptr<BlockCache> delegateBlockCache_;
  std::shared_ptr<DirtyBlockCache> delegateDirtyBlockCache_;
  const std::shared_ptr<BlockServer> delegateBlockServer_;
  const std::shared_ptr<MDOps> delegateMDOps_;
  const std::shared_ptr<branchChangeListener> onBranchChange_;
  const std::shared_ptr<mdFlushListener> onMDFlush_;

  std::mutex lastQuotaErrorLock_;
  base::Time lastQuotaError_;
  std::mutex lastDiskLimitErrorLock_;
  base::Time lastDiskLimitError_;

  mutable std::shared_mutex lock_;
  oxbeam1::UID currentUID_;
  tarncrypto::VerifyingKey currentVerifyingKey_;
  journalMap tlfJournals_;
  // The journal root's other journals, as found at login.
  std::vector<KeptAsideJournal> keptAside_;
  uint64_t dirtyOps_ = 0;
  // Over the write side of lock_.
  std::condition_variable_any dirtyOpsDone_;
  journalServerConfig serverConfig_;
};

base::Result<std::shared_ptr<JournalServer>> makeJournalServer(
    Config& config, std::shared_ptr<logger::Logger> log, const std::string& dir, const ServerSet& servers,
    std::shared_ptr<BlockCache> bcache, std::shared_ptr<DirtyBlockCache> dirtyBcache,
    std::shared_ptr<BlockServer> bserv, std::shared_ptr<MDOps> mdOps,
    std::shared_ptr<branchChangeListener> onBranchChange, std::shared_ptr<mdFlushListener> onMDFlush);

// At logout: the standard server shuts the user's journals down and forgets
// them and the user; a server of another kind has no user to forget.
void ShutdownExistingJournals(const base::Context& ctx, JournalServer& server);

}  // namespace libtarn
