/*
 * Opens a folder's journal, repairs it, switches it on and off, records its barriers and shuts it
 * down. `makeTLFJournal` checks the arguments and the directory's two identity files, opens and
 * repairs both journals, and starts the background thread last. From then on `journalLock_` guards
 * the journals and the enabled state, while `barrierLock_`, taken after it, guards the barrier. A
 * barrier takes two calls: `noteBarrier` captures the journal's ends before a sync and
 * `recordBarrier` writes them after it.
 */
#include "libtarn/journal/tlf/tlf_journal.h"

#include <memory>
#include <utility>

#include "base/format.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "libtarn/crypto/crypto.h"
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/tlf/tlf_journal_contents.h"
#include "libtarn/journal/tlf/tlf_journal_info.h"
#include "logger/logger.h"

namespace libtarn {

std::string String(TLFJournalBackgroundWorkStatus bws) {
  switch (bws) {
    case TLFJournalBackgroundWorkPaused: return "Background work paused";
    case TLFJournalBackgroundWorkEnabled: return "Background work enabled";
  }
  // The switch has no default, so a value outside the enumerators ends up here and prints its
  // number: 7 gives "TLFJournalBackgroundWorkStatus(7)".
  return base::Format("TLFJournalBackgroundWorkStatus(%d)", static_cast<int32_t>(bws));
}

std::string String(bwState s) {
  switch (s) {
    case bwBusy: return "bwBusy";
    case bwIdle: return "bwIdle";
    case bwPaused: return "bwPaused";
  }
  return base::Format("bwState(%d)", static_cast<int32_t>(s));
}

namespace {

// Runs before anything in the directory is read or written, so refused arguments leave no files
// behind. Who is charged must fit the folder's type: a single-team folder needs a team ID, and
// every other type a user ID.
base::Error checkJournalArgs(const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key, const tlf::ID& tlfID,
                             const oxbeam1::UserOrTeamID& chargedTo) {
  if (uid.IsNil()) return base::NewError("Empty user");
  if (key.IsNil()) return base::NewError("Empty verifying key");
  if (tlfID == tlf::NullID) return base::NewError("Empty tlf.ID");
  if (tlfID.Type() == tlf::Type::SingleTeam) {
    if (chargedTo.IsUser()) return base::NewError("Team ID required for single-team TLF");
  } else if (!chargedTo.IsUser()) {
    return base::NewError("User ID required for non-team TLF");
  }
  return {};
}

// The info file of `dir`: written when missing, else checked against the
// arguments and never rewritten.
base::Error checkOrWriteInfoFile(const std::string& dir, const tlfJournalInfo& want) {
  base::Result<tlfJournalInfo> have = readTLFJournalInfoFile(dir);
  if (!have.ok()) {
    // Only a missing file leads to a write. Any other read failure goes back to the caller, so an
    // info file that cannot be read is not overwritten with the arguments.
    if (ioutil::IsNotExist(have.error())) return writeTLFJournalInfoFile(dir, want);
    return have.error();
  }
  if (have->UID != want.UID) {
    return base::NewError(base::Format("Expected UID %s, got %s", want.UID, have->UID));
  }
  if (have->VerifyingKey != want.VerifyingKey) {
    return base::NewError(base::Format("Expected verifying key %s, got %s", want.VerifyingKey, have->VerifyingKey));
  }
  if (have->TlfID != want.TlfID) {
    return base::NewError(base::Format("Expected TLF ID %s, got %s", want.TlfID, have->TlfID));
  }
  if (have->ChargedTo != want.ChargedTo) {
    return base::NewError(base::Format("Expected chargedTo ID %s, got %s", want.ChargedTo, have->ChargedTo));
  }
  return {};
}

// The servers file of `dir`: written for a new directory, for one whose
// journal named no servers, and for an emptied one of other servers (an
// emptied journal keeps its directory, and in-memory servers are new at
// every start); checked otherwise.
base::Error checkOrWriteServersFile(const base::Context& ctx, std::shared_ptr<const tarncodec::Codec> codec,
                                    const std::string& dir, const ServerSet& servers, logger::Logger& log) {
  TARN_ASSIGN_OR_RETURN(std::optional<ServerSet> recorded, readTLFJournalServersFile(dir));
  if (recorded) {
    if (recorded->sameServers(servers)) return {};
    base::Result<tlfJournalContents> contents = readTLFJournalContents(std::move(codec), dir);
    // Contents that cannot be read count as entries: only a journal known to be empty is handed to
    // other servers, since its entries would otherwise be flushed to servers they were not written
    // for.
    if (!contents.ok() || contents->holdsEntries) return JournalOfOtherServersError(dir, *recorded, servers);
    log.CInfof(ctx, "The emptied journal %s of %s becomes that of %s", dir, *recorded, servers);
    return writeTLFJournalServersFile(dir, servers);
  }
  // The info file only decides whether to log: with it the directory already held a journal,
  // without it the directory is new. The servers are written in both cases.
  if (ioutil::Stat(getTLFJournalInfoFilePath(dir)).ok()) {
    log.CInfof(ctx, "The journal %s names no servers: it becomes that of %s, which made its folder", dir, servers);
  }
  return writeTLFJournalServersFile(dir, servers);
}

}  // namespace

std::string JournalOfOtherServersError::Message() const {
  return base::Format("The journal %s was written for other servers (%s), not these (%s); it is kept as it is",
                      dir_, recorded_, servers_);
}

// `codec_`, `clock_` and `deferLog_` are built from `config_` and `log_`, which the class declares
// before them. C++ initialises members in declaration order, so reordering them in the header
// would read members not yet made. Both journals are still null here, which `checkEnabledLocked`
// reports as shutdown until `openJournals` sets them.
tlfJournal::tlfJournal(const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key, const tlf::ID& tlfID,
                       const oxbeam1::UserOrTeamID& chargedTo, std::string dir,
                       std::shared_ptr<tlfJournalConfig> config, std::shared_ptr<BlockServer> delegateBlockServer,
                       std::shared_ptr<logger::Logger> log, std::shared_ptr<branchChangeListener> onBranchChange,
                       std::shared_ptr<mdFlushListener> onMDFlush, std::shared_ptr<DiskLimiter> diskLimiter,
                       std::shared_ptr<tlfJournalBWDelegate> bwDelegate)
    : uid_(uid),
      key_(key),
      tlfID_(tlfID),
      chargedTo_(chargedTo),
      dir_(std::move(dir)),
      config_(std::move(config)),
      codec_(config_->Codec()),
      clock_(config_->Clock()),
      delegateBlockServer_(std::move(delegateBlockServer)),
      log_(log),
      deferLog_(log_.CloneWithAddedDepth(1)),
      onBranchChange_(std::move(onBranchChange)),
      onMDFlush_(std::move(onMDFlush)),
      diskLimiter_(std::move(diskLimiter)),
      bwDelegate_(std::move(bwDelegate)) {}

tlfJournal::~tlfJournal() {
  (void)needShutdownCh_.TrySend(true);
  std::lock_guard guard(shutdownLock_);
  // The thread must be joined before `background_` is destroyed, because destroying a joinable
  // `std::thread` terminates the process. After `stopBackgroundWork` has joined it, or when it
  // never started, `joinable()` is false and nothing is left to do.
  if (background_.joinable()) background_.join();
}

base::Result<std::unique_ptr<tlfJournal>> makeTLFJournal(
    const base::Context& ctx, const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key, const std::string& dir,
    const tlf::ID& tlfID, const oxbeam1::UserOrTeamID& chargedTo, const ServerSet& servers,
    std::shared_ptr<tlfJournalConfig> config, std::shared_ptr<BlockServer> delegateBlockServer,
    TLFJournalBackgroundWorkStatus bws, std::shared_ptr<tlfJournalBWDelegate> bwDelegate,
    std::shared_ptr<branchChangeListener> onBranchChange, std::shared_ptr<mdFlushListener> onMDFlush,
    std::shared_ptr<DiskLimiter> diskLimiter) {
  TARN_RETURN_IF_ERROR(checkJournalArgs(uid, key, tlfID, chargedTo));
  std::shared_ptr<logger::Logger> log = config->MakeLogger("TLFJ");
  // Before the info file: a directory with one and no servers file is then
  // always from a program that did not name them.
  TARN_RETURN_IF_ERROR(checkOrWriteServersFile(ctx, config->Codec(), dir, servers, *log));
  TARN_RETURN_IF_ERROR(checkOrWriteInfoFile(
      dir, tlfJournalInfo{.UID = uid, .VerifyingKey = key, .TlfID = tlfID, .ChargedTo = chargedTo}));
  // Both journals open as a power loss may have left them, and are
  // repaired before anything reads them.
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<blockJournal> blocks,
                        makeBlockJournal(ctx, config->Codec(), dir, log, true));

  // A failure after this point destroys `j`. The background thread has not started by then, so the
  // destructor finds nothing to join.
  std::unique_ptr<tlfJournal> j(new tlfJournal(uid, key, tlfID, chargedTo, dir, config, std::move(delegateBlockServer),
                                               log, std::move(onBranchChange), std::move(onMDFlush),
                                               std::move(diskLimiter), std::move(bwDelegate)));
  TARN_RETURN_IF_ERROR(j->openJournals(ctx, std::move(blocks), log));
  // The status that comes back may differ from the one asked for: a conflict branch turns enabled
  // into paused, and the thread has to start with that answer.
  TARN_ASSIGN_OR_RETURN(bws, j->pauseAtStart(ctx, bws));
  j->startBackgroundWork(ctx, bws);
  return j;
}

base::Error tlfJournal::openJournals(const base::Context& ctx, std::unique_ptr<blockJournal> blocks,
                                     std::shared_ptr<logger::Logger> log) {
  // The metadata journal gets plain pointers to the crypto and the team checker, so these two
  // members keep both objects alive for it.
  crypto_ = config_->Crypto();
  teamChecker_ = config_->teamMembershipChecker();
  mdJournalDeps deps{.uid = uid_,
                     .key = key_,
                     .codec = codec_,
                     .crypto = &crypto_->cryptoPure(),
                     .clock = clock_,
                     .teamMemChecker = teamChecker_.get()};
  TARN_ASSIGN_OR_RETURN(
      std::unique_ptr<mdJournal> mds,
      makeMDJournal(ctx, std::move(deps), tlfID_, config_->MetadataVersion(), dir_, std::move(log), true));
  // Set without `journalLock_`, which works because neither the background thread nor the caller
  // of `makeTLFJournal` has the journal yet.
  blockJournal_ = std::move(blocks);
  mdJournal_ = std::move(mds);
  enabled_.store(true, std::memory_order_release);
  // Read before the repair, which is given the barrier, and kept as the record that
  // `recordBarrier` later compares new ends with.
  TARN_ASSIGN_OR_RETURN(lastBarrier_, readJournalBarrier(*codec_, dir_));
  return repairAtOpen(ctx);
}

base::Error tlfJournal::repairAtOpen(const base::Context& ctx) {
  base::WriteGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(repairAfterRestart(ctx, lastBarrier_));
  // A first or last record that does not read still gives success here, after being marked as
  // damage, so the journal opens and waits at it. Other failures end the opening.
  TARN_RETURN_IF_ERROR(initMDJournalLocked(ctx));
  // A damaged journal waits as it is; a whole one gets what a crash cut
  // short finished, and loses what a cut rewrite of the metadata journal
  // left beside it, once the repair read what the layer in place names.
  if (!damage_) {
    TARN_RETURN_IF_ERROR(repairAfterCrash(ctx));
    TARN_RETURN_IF_ERROR(mdJournal_->removeLeftoverLayers(ctx));
  }
  return {};
}

base::Result<TLFJournalBackgroundWorkStatus> tlfJournal::pauseAtStart(const base::Context& ctx,
                                                                      TLFJournalBackgroundWorkStatus bws) {
  if (bws == TLFJournalBackgroundWorkPaused) pauseType_ |= tlfJournalPauseCommand;
  TARN_ASSIGN_OR_RETURN(bool onConflict, isOnConflictBranch());
  if (onConflict) {
    log_->CDebugf(ctx, "Journal for %s has a conflict, so starting off paused (requested status %s)", tlfID_,
                  String(bws));
    // The bits add up: a journal asked to start paused that is also on a conflict branch holds 2 |
    // 1 = 3, while one asked to start enabled holds only 1 and is paused all the same.
    pauseType_ |= tlfJournalPauseConflict;
    bws = TLFJournalBackgroundWorkPaused;
  }
  if (bws == TLFJournalBackgroundWorkPaused) wg_.Pause();
  return bws;
}

void tlfJournal::startBackgroundWork(const base::Context& ctx, TLFJournalBackgroundWorkStatus bws) {
  const blockAggregateInfo& info = blockJournal_->aggregateInfo();
  // The limiter learns what an earlier run left on disk before the thread can flush any of it, so
  // that space is counted before it is released.
  const auto [availableBytes, availableFiles] =
      diskLimiter_->onJournalEnable(ctx, info.StoredBytes, info.UnflushedBytes, info.StoredFiles, chargedTo_);

  auto bo = std::make_unique<backoff::ExponentialBackOff>(backoff::NewExponentialBackOff(*clock_));
  // Zero lifts the limit on total retry time, so the backoff does not give up however long the
  // servers stay away.
  bo->MaxElapsedTime = base::Duration(0);
  // The thread holds a plain pointer to the journal, which stays valid because the destructor
  // joins the thread before any member goes.
  background_ = std::thread(
      [journal = this, bws, bo = std::move(bo)]() mutable { journal->doBackgroundWorkLoop(bws, std::move(bo)); });
  // Wakes the loop for entries already in the directory, which would otherwise wait for the next
  // put.
  signalWork();
  log_->CDebugf(ctx, "Enabled journal for %s (stored bytes=%d/files=%d, available bytes=%d/files=%d) with path %s",
                tlfID_, info.StoredBytes, info.StoredFiles, availableBytes, availableFiles, dir_);
}

base::Error tlfJournal::repairAfterCrash(const base::Context& ctx) {
  TARN_ASSIGN_OR_RETURN(std::optional<pendingResolution> pending, readPendingResolution(*codec_, dir_));
  // The metadata journal's branch tells on which side of its switch the crash fell. If it is still
  // the pending branch, the resolution was never taken and only the note goes. If it is another,
  // the resolution was taken, and `finishResolutionLocked` does the block journal's half from
  // `pendingResolution_`.
  if (pending && mdJournal_->branchID() == pending->Branch) {
    log_->CInfof(ctx, "A resolution of branch %s was cut before the journal took it; the branch stays",
                 pending->Branch);
    TARN_RETURN_IF_ERROR(removePendingResolution(dir_));
  } else if (pending) {
    log_->CInfof(ctx, "Finishing resolution rev=%d, which was cut after the journal took it", pending->Revision);
    pendingResolution_ = std::move(pending);
    TARN_RETURN_IF_ERROR(finishResolutionLocked(ctx).error());
  }

  // A marker goes in before its revision, so a crash between the two leaves
  // a marker beyond the metadata journal's latest revision.
  TARN_ASSIGN_OR_RETURN(auto marker, blockJournal_->latestMarker());
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision mdLatest, mdJournal_->readLatestRevision());
  // With a latest revision of 11, a marker for 12 is cancelled and one for 11 stays.
  if (marker && marker->second.Revision > mdLatest) {
    log_->CInfof(ctx, "Cancelling the marker of revision %d, which the metadata journal never took",
                 marker->second.Revision);
    TARN_RETURN_IF_ERROR(blockJournal_->cancelEntry(marker->first));
  }

  // Comes after the stale marker is cancelled, so that marker no longer vouches for the blocks put
  // ahead of it.
  TARN_ASSIGN_OR_RETURN(droppedBlocks dropped, blockJournal_->dropUnjournaledTail(ctx));
  if (dropped.unflushedBytes > 0 || dropped.storedBytes > 0) {
    log_->CWarningf(ctx,
                    "Dropped the blocks that a write cut short had put for a revision never journaled "
                    "(%d bytes unflushed, %d stored)",
                    dropped.unflushedBytes, dropped.storedBytes);
  }
  return {};
}

// Needs `journalLock_` held, for reading at least. An error is true when set, so callers write
// `!checkEnabledLocked()` for an enabled journal. Null journals mean shutdown and are tested
// first, so a disabled journal that is also shut down reports shutdown, which `enable` does not
// lift.
base::Error tlfJournal::checkEnabledLocked() const {
  if (!blockJournal_ || !mdJournal_) return base::Wrap(errTLFJournalShutdown{});
  if (disabled_) return base::Wrap(errTLFJournalDisabled{});
  return {};
}

base::Error tlfJournal::checkWritableLocked() const {
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  return damage_;
}

base::Error tlfJournal::damage() {
  base::ReadGuard guard(journalLock_);
  return damage_;
}

base::Error tlfJournal::initMDJournalLocked(const base::Context& ctx) {
  base::Error err = mdJournal_->init(ctx);
  if (!err) return {};
  // A first or last record that does not read: the journal waits at it.
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, mdJournal_->readEarliestRevision());
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, mdJournal_->readLatestRevision());
  base::Result<mdEarliest> first = mdJournal_->getEarliestWithExtra(ctx, false);
  // If the earliest record reads, the latest must be the one that failed; if not, the earliest is.
  // For revisions 5 to 9, that puts the damage at 9 in the first case and at 5 in the second.
  const tarnmd::Revision at = first.ok() ? latest : earliest;
  // `init` failed, so the branch is taken from the first record when that one reads.
  if (first.ok() && first->md) mdJournal_->setBranchID(first->md->BID());
  markDamagedLocked(ctx, base::Format("revision %d", at), err, std::nullopt, at);
  return {};
}

void tlfJournal::noteBarrier() {
  base::ReadGuard guard(journalLock_);
  std::optional<journalBarrier> ends;
  // A journal that is disabled or shut down, or an end that cannot be read, leaves `ends` empty.
  // That still replaces the earlier note, so the next `recordBarrier` writes nothing rather than
  // something out of date.
  if (!checkEnabledLocked()) {
    base::Result<blockLogEnds> blocks = blockJournal_->logEnds();
    base::Result<journalOrdinal> blockFirst = blockJournal_->firstUnflushed();
    base::Result<tarnmd::Revision> md = mdJournal_->readLatestRevision();
    base::Result<tarnmd::Revision> mdFirst = mdJournal_->readEarliestRevision();
    if (blocks.ok() && blockFirst.ok() && md.ok() && mdFirst.ok()) {
      ends = journalBarrier{.BlockLatest = blocks->latest,
                            .GCLatest = blocks->gcLatest,
                            .MDLatest = tarnmd::Number(*md),
                            .BlockNext = blocks->next,
                            .BlockFirst = Number(*blockFirst),
                            .MDFirst = tarnmd::Number(*mdFirst)};
    }
  }
  std::lock_guard barrier(barrierLock_);
  pendingBarrier_ = std::move(ends);
  // Remembers which filling of the journal the ends belong to, since they mean nothing once it has
  // emptied.
  pendingInstance_ = instance_;
}

bool tlfJournal::recordBarrier(bool evenIfSame) {
  // The read side keeps the journal from emptying while the record is written.
  base::ReadGuard guard(journalLock_);
  std::lock_guard barrier(barrierLock_);
  std::optional<journalBarrier> ends = std::move(pendingBarrier_);
  // Moving out of an optional leaves it engaged, so it is reset explicitly. One note thus gives at
  // most one record, and a second `recordBarrier` without a new note returns false.
  pendingBarrier_.reset();
  // If the journal emptied between note and record, `instance_` has moved on, say from 3 to 4, and
  // the noted ends describe entries that are gone.
  if (!ends || pendingInstance_ != instance_ || checkEnabledLocked()) return false;
  // Equal ends are normally skipped. With `evenIfSame` they are written again if the last record
  // is not clean, and skipped if it is.
  if (lastBarrier_ && lastBarrier_->sameEnds(*ends) && (!evenIfSame || lastBarrier_->Clean)) return false;
  base::Result<journalBarrier> written = writeJournalBarrier(*codec_, dir_, *ends, lastBarrier_);
  if (!written.ok()) {
    log_->CWarningf(base::Context::Background(), "Couldn't record the barrier of %s: %+v", tlfID_, written.error());
    return false;
  }
  // Updated only after a successful write. After a failed one the previous barrier stays the one
  // to compare with, and the next sync's note gets its own try.
  lastBarrier_ = *written;
  return true;
}

unflushedPathWriter tlfJournal::writer() const {
  // The writer gets a plain pointer to the logger, so it must not outlive the journal.
  return unflushedPathWriter{.uid = uid_, .key = key_, .log = log_.get().get()};
}

base::Error tlfJournal::enable() {
  base::WriteGuard guard(journalLock_);
  base::Error err = checkEnabledLocked();
  if (!err) return {};
  // Only a disabled journal can be switched back on. Shutdown dropped both journals, so its error
  // goes back to the caller.
  if (base::causeIs<errTLFJournalDisabled>(err)) {
    disabled_ = false;
    enabled_.store(true, std::memory_order_release);
    return {};
  }
  return err;
}

base::Result<bool> tlfJournal::disable() {
  base::WriteGuard guard(journalLock_);
  if (base::Error err = checkEnabledLocked()) {
    // Already disabled is not a failure: false says that this call changed nothing, true that it
    // did the disabling.
    if (base::causeIs<errTLFJournalDisabled>(err)) return false;
    return err;
  }
  // Both halves must be empty, since a disabled journal refuses to work on its entries and any
  // left would be stranded. For the metadata journal, an end of 0 means empty.
  if (blockJournal_->length() != 0) return base::Wrap(errTLFJournalNotEmpty{});
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision mdEnd, mdJournal_->end());
  if (mdEnd != tarnmd::Revision{0}) return base::Wrap(errTLFJournalNotEmpty{});
  disabled_ = true;
  // Changes together with `disabled_` under the write lock, so `isEnabled`, which takes no lock,
  // agrees with `checkEnabledLocked`.
  enabled_.store(false, std::memory_order_release);
  return true;
}

void tlfJournal::stopBackgroundWork() {
  (void)needShutdownCh_.TrySend(true);
  std::lock_guard guard(shutdownLock_);
  // Waits for the loop to end, so it must not be called with `journalLock_` held: a flush still
  // running needs that lock to finish.
  if (background_.joinable()) background_.join();
}

bool tlfJournal::recordCleanStop() {
  noteBarrier();
  {
    std::lock_guard barrier(barrierLock_);
    // With no note, as for a disabled journal, there is nothing to mark and `recordBarrier`
    // returns false.
    if (pendingBarrier_) pendingBarrier_->Clean = true;
  }
  // Passes true because the last sync may have recorded these same ends as not clean, and they
  // must now be written again as clean.
  return recordBarrier(true);
}

void tlfJournal::withLockHeldForTest(const std::function<void()>& fn) {
  base::WriteGuard guard(journalLock_);
  fn();
}

void tlfJournal::withReadLockHeldForTest(const std::function<void()>& fn) {
  base::ReadGuard guard(journalLock_);
  fn();
}

void tlfJournal::shutdown(const base::Context& ctx) {
  // Done before the lock is taken, because a running flush takes `journalLock_` itself and joining
  // it from under the lock would hang.
  stopBackgroundWork();
  base::WriteGuard guard(journalLock_);
  // A second shutdown stops here, so the limiter is told only once that the journal's space is
  // gone.
  if (checkEnabledLocked()) return;
  const blockAggregateInfo& info = blockJournal_->aggregateInfo();
  // Comes before the resets, since the counts belong to the block journal.
  diskLimiter_->onJournalDisable(ctx, info.StoredBytes, info.UnflushedBytes, info.StoredFiles, chargedTo_);
  enabled_.store(false, std::memory_order_release);
  // The null pointers are what `checkEnabledLocked` reads as shutdown, and nothing sets them
  // again, which makes shutdown final.
  blockJournal_.reset();
  mdJournal_.reset();
}

base::Result<tlfJournalByteCounts> tlfJournal::getByteCounts() {
  base::ReadGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  const blockAggregateInfo& info = blockJournal_->aggregateInfo();
  return tlfJournalByteCounts{
      .storedBytes = info.StoredBytes, .storedFiles = info.StoredFiles, .unflushedBytes = info.UnflushedBytes};
}

base::Error tlfJournal::markRevisionForTest(const base::Context& ctx, tarnmd::Revision rev) {
  {
    base::WriteGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkEnabledLocked());
    TARN_RETURN_IF_ERROR(blockJournal_->markMDRevision(ctx, rev, false));
  }
  // A flush that ran before the marker left the blocks waiting for it.
  signalWork();
  return {};
}

uint32_t tlfJournal::pauseTypeForTest() {
  std::lock_guard guard(pauseLock_);
  return pauseType_;
}

uint64_t tlfJournal::unsquashedBytesForTest() {
  base::ReadGuard guard(journalLock_);
  return unsquashedBytes_;
}

}  // namespace libtarn
