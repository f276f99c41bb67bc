// tlfJournal: the write journal of one folder for one device of one user. It
// owns the folder's block journal and metadata journal, counts its disk use
// with the shared disk limiter, keeps the cache of paths its unflushed
// revisions touched, and runs one background task that flushes it to the
// real block and metadata servers.
//
// Lock order: flushLock_, then journalLock_, then pauseLock_ or the block
// journal's marks of blocks being removed. journalLock_ is held only for
// short steps; disk reservations, server puts and the deletion of flushed
// block files run outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backoff/backoff.h"
#include "base/bounded_queue.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/event.h"
#include "base/result.h"
#include "base/rw_mutex.h"
#include "base/time.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/data/data_types.h"
#include "libtarn/journal/background_work_status.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/journal/server_set.h"
#include "libtarn/journal/tlf/block_put_batcher.h"
#include "libtarn/journal/tlf/pending_resolution.h"
#include "libtarn/journal/tlf/tlf_journal_barrier.h"
#include "libtarn/journal/tlf/tlf_journal_repair.h"
#include "libtarn/journal/tlf/unflushed_path_cache.h"
#include "libtarn/md/md_fwd.h"
#include "libtarn/util/trace_logger.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarnblock/context.h"
#include "tarnblock/hashed_bytes.h"
#include "tarnblock/id.h"
#include "tarncrypto/keys.h"
#include "tarnmd/revision.h"
#include "tarnsync/repeated_wait_group.h"
#include "tlf/id.h"

namespace logger {
class Logger;
}

namespace libtarn {

class BlockCache;
class BlockOps;
class BlockServer;
class BlockSplitter;
class Crypto;
class DiskLimiter;
class MDCache;
class MDServer;
class Reporter;
class TeamMembershipChecker;
class blockChangesReader;
class encryptionKeyGetter;
class mdDecryptionKeyGetter;
class normalizedUsernameGetter;

// What a folder journal reaches of the rest of the system.
class tlfJournalConfig {
 public:
  virtual ~tlfJournalConfig() = default;
  virtual int BGFlushDirOpBatchSize() const = 0;
  virtual std::shared_ptr<::libtarn::BlockCache> BlockCache() const = 0;
  virtual std::shared_ptr<::libtarn::BlockOps> BlockOps() const = 0;
  virtual std::shared_ptr<::libtarn::BlockSplitter> BlockSplitter() const = 0;
  virtual std::shared_ptr<blockChangesReader> BlockChangesReader() const = 0;
  virtual std::shared_ptr<base::Clock> Clock() const = 0;
  virtual std::shared_ptr<tarncodec::Codec> Codec() const = 0;
  virtual std::shared_ptr<::libtarn::Crypto> Crypto() const = 0;
  virtual std::shared_ptr<::libtarn::MDCache> MDCache() const = 0;
  virtual std::shared_ptr<::libtarn::MDServer> MDServer() const = 0;
  virtual std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const = 0;
  virtual MetadataVer MetadataVersion() const = 0;
  virtual std::shared_ptr<::libtarn::Reporter> Reporter() const = 0;
  virtual base::Duration diskLimitTimeout() const = 0;
  virtual std::shared_ptr<::libtarn::encryptionKeyGetter> encryptionKeyGetter() const = 0;
  virtual std::shared_ptr<::libtarn::mdDecryptionKeyGetter> mdDecryptionKeyGetter() const = 0;
  virtual std::shared_ptr<TeamMembershipChecker> teamMembershipChecker() const = 0;
  virtual std::shared_ptr<normalizedUsernameGetter> usernameGetter() const = 0;
};

// The folder's journal directory holds a journal of other servers; it stays
// as it is.
class JournalOfOtherServersError : public base::ErrorBase {
 public:
  JournalOfOtherServersError(std::string dir, const ServerSet& recorded, const ServerSet& servers)
      : dir_(std::move(dir)), recorded_(recorded), servers_(servers) {}
  std::string Message() const override;

 private:
  std::string dir_;
  ServerSet recorded_;
  ServerSet servers_;
};

class errTLFJournalShutdown : public base::ErrorBase {
 public:
  std::string Message() const override { return "tlfJournal is shutdown"; }
};
class errTLFJournalDisabled : public base::ErrorBase {
 public:
  std::string Message() const override { return "tlfJournal is disabled"; }
};
class errTLFJournalNotEmpty : public base::ErrorBase {
 public:
  std::string Message() const override { return "tlfJournal is not empty"; }
};

// "Background work paused", "Background work enabled".
std::string String(TLFJournalBackgroundWorkStatus bws);

// The state of the background loop.
enum bwState : int32_t { bwBusy = 0, bwIdle = 1, bwPaused = 2 };
std::string String(bwState s);

// Observes the background loop; the system installs none.
class tlfJournalBWDelegate {
 public:
  virtual ~tlfJournalBWDelegate() = default;
  virtual base::Context GetBackgroundContext() = 0;
  virtual void OnNewState(const base::Context& ctx, bwState state) = 0;
  virtual void OnShutdown(const base::Context& ctx) = 0;
};

// The log tag of each pass of the background loop.
inline constexpr base::ContextKey<std::string> CtxJournalTagKey{"JID"};

// Why a journal is paused; the bits are independent.
enum tlfJournalPauseType : uint32_t {
  tlfJournalPauseConflict = 1,
  tlfJournalPauseCommand = 2,
  // Damage to what a barrier covered: no resume lifts it.
  tlfJournalPauseDamage = 4,
};

// A flush pass's conversion to a local-squash branch at these thresholds.
inline constexpr uint64_t kForcedSquashByBytes = 25 * 1024 * 1024;
inline constexpr uint64_t kForcedSquashByRevisions = 20;
inline constexpr base::Duration kServerMDCheckInterval = base::kSecond * 60;
inline constexpr uint64_t kMaxBlockEntriesToFlush = 25;
// Files the disk limiter reserves per journaled block.
inline constexpr int64_t kFilesPerJournalBlock = 7;

struct tlfJournalByteCounts {
  int64_t storedBytes = 0;
  int64_t storedFiles = 0;
  int64_t unflushedBytes = 0;
};

// A status with the revisions its unflushed paths come from.
struct tlfJournalStatusRange {
  TLFJournalStatus status;
  std::optional<unflushedPathsMap> cached;
  std::vector<ImmutableBareRootMetadata> ibrmds;
  bool complete = true;
};

class tlfJournal {
 public:
  ~tlfJournal();
  tlfJournal(const tlfJournal&) = delete;
  tlfJournal& operator=(const tlfJournal&) = delete;

  const oxbeam1::UID& uid() const { return uid_; }
  const tarncrypto::VerifyingKey& key() const { return key_; }
  const tlf::ID& tlfID() const { return tlfID_; }
  const std::string& dir() const { return dir_; }

  // Enabling and disabling; shutdown is final.
  base::Error enable();
  base::Result<bool> disable();
  void shutdown(const base::Context& ctx);
  base::Result<tlfJournalByteCounts> getByteCounts();

  // Barriers: noteBarrier takes where the journal stands just before a sync
  // of its files; recordBarrier, once that sync succeeded, records it
  // (written in place, lasting with the next sync).
  void noteBarrier();
  // Whether it wrote a record: not when the last one has the same ends,
  // unless `evenIfSame` (a clean record after one that was not).
  bool recordBarrier(bool evenIfSame = false);
  // A clean stop: stopBackgroundWork ends the background task, so that the
  // journal changes no more; once a sync made everything last,
  // recordCleanStop records where it stands as clean (whether it wrote a
  // record), which the sync after it makes last too.
  void stopBackgroundWork();
  bool recordCleanStop();
  // Whether opening the journal repaired what a power loss tore.
  bool repairedAtOpen() const { return repaired_; }
  // Reports the tail the repair at open cut, with the changes its cut
  // revisions held as far as they still read: once, and outside every lock
  // of the journal server, since reading them may reach it.
  void reportRepair(const base::Context& ctx);
  // The damage to what a barrier covered, if any.
  base::Error damage();

  // Background work.
  void signalWork();
  void pauseBackgroundWork() { pause(tlfJournalPauseCommand); }
  void resumeBackgroundWork() { resume(tlfJournalPauseCommand); }
  base::Error wait(const base::Context& ctx);

  // Flushing everything the journal holds; flushes never overlap.
  base::Error flush(const base::Context& ctx);

  // Blocks.
  base::Error putBlockData(const base::Context& ctx, const tarnblock::ID& id, const tarnblock::Context& context,
                           const base::Bytes& buf, const tarncrypto::BlockCryptKeyServerHalf& serverHalf);
  // putBlockData of bytes this process hashed to their ID: not hashed again.
  base::Error putHashedBlockData(const base::Context& ctx, const tarnblock::HashedBytes& block,
                                 const tarnblock::Context& context,
                                 const tarncrypto::BlockCryptKeyServerHalf& serverHalf);
  // putHashedBlockData of many blocks, each with `hashed` set and `buf` its
  // bytes, for a sync that has them all at once: the puts of up to
  // kMaxPutsPerBatch blocks take one reservation of the disk limiter and
  // one hold of the lock, with no hand-off between threads. One answer per
  // put, in order; once a reservation fails, the puts after it get its
  // answer too.
  std::vector<base::Error> putHashedBlocksData(const base::Context& ctx, std::span<const blockPut> puts);
  base::Error addBlockReference(const base::Context& ctx, const tarnblock::ID& id,
                                const tarnblock::Context& context);
  // Room for puts of `bytes` in `files`, under the limiter's backpressure;
  // a timeout says what was asked and what was free.
  base::Error reserveForPuts(const base::Context& ctx, int64_t bytes, int64_t files);
  // What a reservation of `bytes` in `files` keeps once its puts ended: the
  // room of the new blocks they stored; the rest goes back.
  void settleReservation(const base::Context& ctx, int64_t bytes, int64_t files, int64_t keptBytes,
                         int64_t keptFiles);
  // Puts of `bytes` went in: the service hears of them, the flush wakes.
  void notePutsIn(const base::Context& ctx, int64_t bytes);
  // putHashedBlocksData's puts of one reservation, with their answers in
  // `errs`, adding the bytes that went in to `inBytes`; the reservation's
  // failure, which answers them all.
  base::Error putHashedBatch(const base::Context& ctx, std::span<const blockPut> puts, std::span<base::Error> errs,
                             int64_t& inBytes);
  // Both puts, after `validate` passed; `hashed` is putHashedBlockData's block.
  base::Error putBlock(const base::Context& ctx, const tarnblock::ID& id, const tarnblock::Context& context,
                       const base::Bytes& buf, const tarncrypto::BlockCryptKeyServerHalf& serverHalf,
                       const std::function<base::Error()>& validate,
                       const tarnblock::HashedBytes* hashed = nullptr);
  // The batch of putBlockData's puts that one of them writes, under the
  // journal lock.
  std::vector<base::Result<bool>> writeBlockPuts(const base::Context& ctx, std::span<const blockPut> puts);
  // A put's data, written before its batch when the journal holds no such
  // block; true when it was.
  base::Result<bool> writeNewBlockData(const tarnblock::ID& id, const base::Bytes& buf);
  // Removes what writeNewBlockData wrote for a put that then failed.
  void removeDataOfFailedPut(const base::Context& ctx, const tarnblock::ID& id);
  base::Result<blockData> getBlockData(const tarnblock::ID& id);
  base::Result<uint32_t> getBlockSize(const tarnblock::ID& id);
  base::Result<bool> isBlockUnflushed(const tarnblock::ID& id);
  // Revision `rev` of branch `bid` failed before the journal took it: the
  // blocks among `ids` that its attempt alone put go at once, and their
  // space with them. Nothing goes while the journal holds a revision of
  // that branch from `rev` on, or a resolution whose marker is still to be
  // made.
  base::Error dropBlocksOfFailedRevision(const base::Context& ctx, const BranchID& bid, tarnmd::Revision rev,
                                         const std::vector<tarnblock::ID>& ids);
  // Used and quota bytes of whom the journal is charged to.
  std::pair<int64_t, int64_t> getQuotaInfo();

  // Status.
  base::Result<TLFJournalStatus> getJournalStatus();
  // Whether getJournalStatus would succeed, without waiting for the lock:
  // engines ask on every exclusive create and every new head, and a flush
  // holds the lock through its file writes.
  bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
  base::Result<TLFJournalStatus> getJournalStatusWithPaths(const base::Context& ctx,
                                                           chainsPathPopulator& populator);

  // Branches.
  base::Result<bool> isOnConflictBranch();
  base::Result<bool> convertMDsToBranchIfOverThreshold(const base::Context& ctx, bool doPause);
  base::Error convertMDsToBranch(const base::Context& ctx);

  // Metadata.
  base::Result<BranchID> getBranchID();
  base::Result<ImmutableBareRootMetadata> getMDHead(const base::Context& ctx, const BranchID& bid);
  base::Result<std::vector<ImmutableBareRootMetadata>> getMDRange(const base::Context& ctx, const BranchID& bid,
                                                                  tarnmd::Revision start, tarnmd::Revision stop);
  base::Result<ImmutableRootMetadataPtr> putMD(const base::Context& ctx, std::shared_ptr<RootMetadata> rmd,
                                               const tarncrypto::VerifyingKey& verifyingKey);
  base::Result<ImmutableRootMetadataPtr> resolveBranch(const base::Context& ctx, const BranchID& bid,
                                                       const std::vector<tarnblock::ID>& blocksToDelete,
                                                       std::shared_ptr<RootMetadata> rmd,
                                                       const tarncrypto::VerifyingKey& verifyingKey);
  base::Error clearMDs(const base::Context& ctx, const BranchID& bid);

  // For tests: the squash threshold and the pause bits.
  void setForcedSquashByBytesForTest(uint64_t bytes) { forcedSquashByBytes_ = bytes; }
  // For tests: the marker a journaled revision `rev` makes after the blocks
  // put so far, so that a flush may send them.
  base::Error markRevisionForTest(const base::Context& ctx, tarnmd::Revision rev);
  uint32_t pauseTypeForTest();
  uint64_t unsquashedBytesForTest();
  // Runs `fn` with the journal's lock held for writing, as a flush holds it.
  void withLockHeldForTest(const std::function<void()>& fn);
  // Runs `fn` with the lock held for reading, as a sync's barrier holds it.
  void withReadLockHeldForTest(const std::function<void()>& fn);

  friend base::Result<std::unique_ptr<tlfJournal>> makeTLFJournal(
      const base::Context& ctx, const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key, const std::string& dir,
      const tlf::ID& tlfID, const oxbeam1::UserOrTeamID& chargedTo, const ServerSet& servers,
      std::shared_ptr<tlfJournalConfig> config, std::shared_ptr<BlockServer> delegateBlockServer,
      TLFJournalBackgroundWorkStatus bws,
      std::shared_ptr<tlfJournalBWDelegate> bwDelegate, std::shared_ptr<branchChangeListener> onBranchChange,
      std::shared_ptr<mdFlushListener> onMDFlush, std::shared_ptr<DiskLimiter> diskLimiter);

 private:
  tlfJournal(const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key, const tlf::ID& tlfID,
             const oxbeam1::UserOrTeamID& chargedTo, std::string dir, std::shared_ptr<tlfJournalConfig> config,
             std::shared_ptr<BlockServer> delegateBlockServer, std::shared_ptr<logger::Logger> log,
             std::shared_ptr<branchChangeListener> onBranchChange, std::shared_ptr<mdFlushListener> onMDFlush,
             std::shared_ptr<DiskLimiter> diskLimiter, std::shared_ptr<tlfJournalBWDelegate> bwDelegate);

  base::Error checkEnabledLocked() const;
  // checkEnabledLocked, and no damage that the journal waits on.
  base::Error checkWritableLocked() const;

  // Opening: the metadata journal made beside `blocks`, the last barrier
  // read, and both repaired under the lock.
  base::Error openJournals(const base::Context& ctx, std::unique_ptr<blockJournal> blocks,
                           std::shared_ptr<logger::Logger> log);
  base::Error repairAtOpen(const base::Context& ctx);
  // The metadata journal's check after the repair; a record that does not
  // read is damage to wait at.
  base::Error initMDJournalLocked(const base::Context& ctx);
  // The repair at open (tlf_journal_repair.cpp).
  base::Error repairAfterRestart(const base::Context& ctx, const std::optional<journalBarrier>& barrier);
  // The changes of cut revisions, as their records still tell them.
  std::vector<std::string> changesOf(const base::Context& ctx, const std::vector<mdCutRevision>& cut);
  // The journal flushes up to the damage and then stops: block entries from
  // `blockBound` on and revisions from `mdBound` on wait (one given, the
  // other follows from it). Reported once.
  void markDamagedLocked(const base::Context& ctx, const std::string& what, base::Error cause,
                         std::optional<journalOrdinal> blockBound, std::optional<tarnmd::Revision> mdBound);
  // The first revision whose marker is at `o` or later, or not known.
  tarnmd::Revision firstRevisionMarkedFrom(journalOrdinal o) const;
  // A flush's read that found damage: marked, and the flush goes on to it.
  base::Error noteFlushDamage(const base::Context& ctx, const base::Error& err);
  unflushedPathWriter writer() const;

  // Background work.
  void pause(uint32_t kind);
  void resume(uint32_t kind);
  // The status the background task starts in: paused as asked, or on a
  // conflict branch.
  base::Result<TLFJournalBackgroundWorkStatus> pauseAtStart(const base::Context& ctx,
                                                            TLFJournalBackgroundWorkStatus bws);
  // The disk limiter told of the journal, and the background task started.
  void startBackgroundWork(const base::Context& ctx, TLFJournalBackgroundWorkStatus bws);
  void doBackgroundWorkLoop(TLFJournalBackgroundWorkStatus bws, std::unique_ptr<backoff::BackOff> bo);
  struct flushTask;
  class backgroundLoop;
  std::shared_ptr<flushTask> doBackgroundWork(const base::Context& ctx);

  // Flushing.
  struct flushCounts {
    int blockEntries = 0;
    int mdEntries = 0;
  };
  // The passes of a flush, until nothing before the damage is left or a
  // pass finds the journal must wait.
  base::Error flushUntilEmpty(const base::Context& ctx, flushCounts& counts);
  // False when the pass is not to run: canceled, disabled or on a conflict
  // branch (then paused). A resolution the metadata journal took is
  // finished first.
  base::Result<bool> readyForFlushPass(const base::Context& ctx);
  struct journalEnds {
    journalOrdinal blockEnd{};
    tarnmd::Revision mdEnd{};
  };
  base::Result<journalEnds> getJournalEnds();
  // A pass's block entries: the last revision the pass may flush after
  // them, or none when the pass found damage and starts again.
  base::Result<std::optional<tarnmd::Revision>> flushPassBlocks(const base::Context& ctx, const journalEnds& ends,
                                                                flushCounts& counts);
  // A pass's revisions up to `maxMDRevToFlush`: whether it flushed any.
  base::Result<bool> flushPassMDs(const base::Context& ctx, tarnmd::Revision maxMDRevToFlush, flushCounts& counts);
  struct blockFlushResult {
    int flushed = 0;
    tarnmd::Revision maxMDRevToFlush{};
    bool converted = false;
  };
  base::Result<blockFlushResult> flushBlockEntries(const base::Context& ctx, journalOrdinal end);
  // The next batch to flush before `end`, its puts' bytes checked against
  // their IDs outside the journal lock.
  base::Result<std::pair<blockEntriesToFlush, tarnmd::Revision>> readBlockEntriesToFlush(const base::Context& ctx,
                                                                                         journalOrdinal end);
  base::Error markFlushingBlockIDs(const blockEntriesToFlush& entries);
  base::Error clearFlushingBlockIDs(const blockEntriesToFlush& entries);
  base::Error removeFlushedBlockEntries(const base::Context& ctx, const blockEntriesToFlush& entries);
  base::Result<removedFlushedEntries> removeFlushedBlockBatch(const base::Context& ctx, journalOrdinal first,
                                                              std::span<const blockJournalEntry> entries);
  // The record files of flushed entries, which the logs no longer name,
  // removed with the lock released: a sync's puts wait for the flush's
  // bookkeeping only.
  void removeLeftRecords(const base::Context& ctx, const std::vector<std::string>& paths);
  base::Result<mdToFlush> getNextMDEntryToFlush(const base::Context& ctx, tarnmd::Revision end);
  base::Result<bool> flushOneMDOp(const base::Context& ctx, tarnmd::Revision maxMDRevToFlush);
  // Deletes the blocks of `range` that hold no reference, their files with
  // the lock released: what that freed.
  base::Result<removedBlocks> collectBlocks(blockJournal& blocks, const deferredGCRange& range);
  base::Error doOnMDFlushAndRemoveFlushedMDEntry(const base::Context& ctx, const tarnmd::ID& mdID,
                                                 const RootMetadataSigned& rmds);
  // Its bookkeeping under the lock: the collected range cleared, the entry
  // removed and, once everything is flushed, the journal emptied.
  base::Error removeFlushedMDEntryAndEmptyLocked(const base::Context& ctx, const tarnmd::ID& mdID,
                                                 const RootMetadataSigned& rmds, const deferredGCRange& gcRange,
                                                 int64_t removedBytes, int64_t removedFiles,
                                                 std::vector<std::string>* leftRecords);
  base::Result<bool> removeFlushedMDEntryLocked(const base::Context& ctx, const tarnmd::ID& mdID,
                                                const RootMetadataSigned& rmds, std::vector<std::string>* leftRecords);
  base::Error checkServerForConflicts(const base::Context& ctx);
  // Whether the server's head is the journal's earliest revision itself.
  base::Result<bool> isEarliestMDOnServer(const base::Context& ctx, const RootMetadataSigned& head);

  // Branches and metadata.
  base::Error convertMDsToBranchLocked(const base::Context& ctx, const BranchID& bid, bool doPause);
  // Whether convertMDsToBranchIfOverThreshold may have something to do,
  // under a reader's hold of the lock.
  base::Result<bool> mayConvertLocked() const;
  using addRMDFunc = std::function<base::Result<bool>(const unflushedPathMDInfo& info,
                                                      const std::optional<unflushedPathsPerRevMap>& perRev)>;
  base::Error prepAndAddRMDWithRetry(const base::Context& ctx, const std::shared_ptr<RootMetadata>& rmd,
                                     const addRMDFunc& add);
  struct rmdPutResult {
    ImmutableRootMetadataPtr irmd;
    bool retry = false;
  };
  base::Result<rmdPutResult> doPutMD(const base::Context& ctx, const std::shared_ptr<RootMetadata>& rmd,
                                     const unflushedPathMDInfo& info,
                                     const std::optional<unflushedPathsPerRevMap>& perRev,
                                     const tarncrypto::VerifyingKey& verifyingKey);
  base::Result<rmdPutResult> doResolveBranch(const base::Context& ctx, const BranchID& bid,
                                             const std::vector<tarnblock::ID>& blocksToDelete,
                                             const std::shared_ptr<RootMetadata>& rmd,
                                             const unflushedPathMDInfo& info,
                                             const std::optional<unflushedPathsPerRevMap>& perRev,
                                             const tarncrypto::VerifyingKey& verifyingKey);
  base::Result<ImmutableRootMetadataPtr> journalRevisionLocked(const std::shared_ptr<RootMetadata>& rmd,
                                                               const tarnmd::ID& mdID,
                                                               const tarncrypto::VerifyingKey& verifyingKey);
  // The block journal's half of a resolution the metadata journal took:
  // the branch's blocks and markers cancelled, the resolution marked. Gives
  // the bytes it cancelled; nothing to do without one.
  base::Result<int64_t> finishResolutionLocked(const base::Context& ctx);
  // finishResolutionLocked, at a flush: the cancelled bytes count as flushed.
  base::Error finishPendingResolution(const base::Context& ctx);

  // What a crash can leave, mended as the journal opens: a resolution the
  // metadata journal took and the block journal did not finish, a revision
  // marker whose revision never reached the metadata journal, and blocks
  // put for a revision that was never journaled.
  base::Error repairAfterCrash(const base::Context& ctx);

  // Status.
  base::Result<TLFJournalStatus> getJournalStatusLocked() const;
  base::Result<tlfJournalStatusRange> getJournalStatusWithRange(const base::Context& ctx);
  base::Result<std::vector<unflushedPathMDInfo>> getUnflushedPathMDInfos(
      const base::Context& ctx, const std::vector<ImmutableBareRootMetadata>& ibrmds);

  const oxbeam1::UID uid_;
  const tarncrypto::VerifyingKey key_;
  const tlf::ID tlfID_;
  const oxbeam1::UserOrTeamID chargedTo_;
  const std::string dir_;
  const std::shared_ptr<tlfJournalConfig> config_;
  // Never replaced after start-up, so read once.
  const std::shared_ptr<tarncodec::Codec> codec_;
  // Every wait and stamp of the journal runs on the clock it was made with.
  const std::shared_ptr<base::Clock> clock_;
  const std::shared_ptr<BlockServer> delegateBlockServer_;
  traceLogger log_;
  traceLogger deferLog_;
  const std::shared_ptr<branchChangeListener> onBranchChange_;
  const std::shared_ptr<mdFlushListener> onMDFlush_;
  uint64_t forcedSquashByBytes_ = kForcedSquashByBytes;
  const std::shared_ptr<DiskLimiter> diskLimiter_;
  // What the metadata journal borrows: its crypto and team checker.
  std::shared_ptr<::libtarn::Crypto> crypto_;
  std::shared_ptr<TeamMembershipChecker> teamChecker_;

  base::BoundedQueue<bool> hasWorkCh_{1};
  base::BoundedQueue<bool> needPauseCh_{1};
  base::BoundedQueue<bool> needResumeCh_{1};
  base::BoundedQueue<bool> needShutdownCh_{1};
  base::BoundedQueue<bool> needBranchCheckCh_{1};

  std::mutex pauseLock_;
  uint32_t pauseType_ = 0;

  // Set by the background task when it ends.
  base::Event backgroundShutdownCh_;
  std::thread background_;
  std::mutex shutdownLock_;

  std::mutex flushLock_;
  base::Time lastServerMDCheck_;

  tarnsync::RepeatedWaitGroup wg_;

  // Block puts wait here, before journalLock_, for a write of them all.
  blockPutBatcher blockPuts_;
  mutable base::RWMutex journalLock_;
  std::shared_ptr<blockJournal> blockJournal_;
  std::shared_ptr<mdJournal> mdJournal_;
  bool disabled_ = false;
  // !checkEnabledLocked(), set under journalLock_ wherever that changes.
  std::atomic<bool> enabled_{false};
  base::Error lastFlushErr_;
  std::shared_ptr<unflushedPathCache> unflushedPaths_ = std::make_shared<unflushedPathCache>();
  uint64_t unsquashedBytes_ = 0;
  std::set<tarnblock::ID> flushingBlocks_;
  // Counts the times the journal emptied, so that a barrier noted before one
  // is not recorded after it.
  uint64_t instance_ = 0;
  bool repaired_ = false;
  // Damage to what a barrier covered, and where the flush stops for it.
  base::Error damage_;
  journalOrdinal damageBlockBound_{};
  tarnmd::Revision damageMDBound_{};

  // What the repair at open cut, until reportRepair tells it.
  std::optional<journalTailCutError> pendingCut_;
  std::vector<mdCutRevision> cutRevisions_;

  // The barrier noted before the running sync, and the last recorded.
  std::mutex barrierLock_;
  std::optional<journalBarrier> pendingBarrier_;
  uint64_t pendingInstance_ = 0;
  std::optional<journalBarrier> lastBarrier_;
  std::optional<pendingResolution> pendingResolution_;

  const std::shared_ptr<tlfJournalBWDelegate> bwDelegate_;
};

// Makes the journal over `dir`, checking or writing its info file and its
// servers file, and starts its background task. The journal is for
// `servers`: one written for others is refused (JournalOfOtherServersError),
// and one that names no servers becomes theirs, since whoever makes the
// journal found its folder on them.
base::Result<std::unique_ptr<tlfJournal>> makeTLFJournal(
    const base::Context& ctx, const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key, const std::string& dir,
    const tlf::ID& tlfID, const oxbeam1::UserOrTeamID& chargedTo, const ServerSet& servers,
    std::shared_ptr<tlfJournalConfig> config, std::shared_ptr<BlockServer> delegateBlockServer,
    TLFJournalBackgroundWorkStatus bws,
    std::shared_ptr<tlfJournalBWDelegate> bwDelegate, std::shared_ptr<branchChangeListener> onBranchChange,
    std::shared_ptr<mdFlushListener> onMDFlush, std::shared_ptr<DiskLimiter> diskLimiter);

}  // namespace libtarn
