// Flushing a folder journal: block entries first, in batches, to the real
// block server, then the revisions those blocks complete, one at a time, to
// the metadata server. After each revision, the blocks whose deletion waited
// for it are deleted, and an emptied journal removes its directory.
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/task_group.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "libtarn/crypto/crypto.h"  // IWYU pragma: keep (the crypto converts to its signer)
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/md/md_cache.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/reporter/reporter.h"
#include "logger/logger.h"
#include "tarncodec/codec.h"
#include "tarnmd/server_errors.h"
#include "tlf/type.h"

namespace libtarn {

namespace {

bool isRevisionConflict(const base::Error& err) {
  return base::causeIs<tarnmd::ServerErrorConflictRevision>(err) ||
         base::causeIs<tarnmd::ServerErrorConflictPrevRoot>(err) ||
         base::causeIs<tarnmd::ServerErrorConflictDiskUsage>(err) ||
         base::causeIs<tarnmd::ServerErrorConditionFailed>(err) ||
         base::causeIs<tarnmd::ServerErrorConflictFolderMapping>(err) || base::causeIs<MDJournalConflictError>(err);
}

}  // namespace

base::Error tlfJournal::flush(const base::Context& ctx) {
  std::lock_guard flushGuard(flushLock_);
  flushCounts counts;
  base::Error err = flushUntilEmpty(ctx, counts);
  if (err) {
    deferLog_->CDebugf(ctx, "Flushed %d block entries and %d MD entries for %s, but got error %v", counts.blockEntries,
                       counts.mdEntries, tlfID_, err);
  }
  base::WriteGuard guard(journalLock_);
  lastFlushErr_ = err;
  return err;
}

base::Error tlfJournal::flushUntilEmpty(const base::Context& ctx, flushCounts& counts) {
  for (;;) {
    TARN_ASSIGN_OR_RETURN(bool mayFlush, readyForFlushPass(ctx));
    if (!mayFlush) return {};
    // A conversion to a branch ends the flush at the next pass, paused; a
    // revision only marked as a local squash is flushed right away.
    // A damaged journal is not rewritten: it waits as it is.
    if (!damage()) {
      TARN_ASSIGN_OR_RETURN(bool converted, convertMDsToBranchIfOverThreshold(ctx, true));
      if (converted) continue;
    }

    TARN_ASSIGN_OR_RETURN(journalEnds ends, getJournalEnds());
    if (ends.blockEnd == journalOrdinal{0} && ends.mdEnd == tarnmd::Revision{0}) {
      // Everything before damage that a barrier covered is flushed; the
      // rest waits with it.
      if (base::Error damaged = damage()) return damaged;
      log_->CDebugf(ctx, "Nothing else to flush");
      break;
    }
    log_->CDebugf(ctx, "Flushing up to blockEnd=%d and mdEnd=%d", Number(ends.blockEnd), ends.mdEnd);

    TARN_ASSIGN_OR_RETURN(std::optional<tarnmd::Revision> maxMDRevToFlush, flushPassBlocks(ctx, ends, counts));
    if (!maxMDRevToFlush) continue;
    TARN_ASSIGN_OR_RETURN(bool flushedOneMD, flushPassMDs(ctx, *maxMDRevToFlush, counts));
    if (!flushedOneMD) TARN_RETURN_IF_ERROR(checkServerForConflicts(ctx));
  }
  log_->CDebugf(ctx, "Flushed %d block entries and %d MD entries for %s", counts.blockEntries, counts.mdEntries,
                tlfID_);
  return {};
}

base::Result<bool> tlfJournal::readyForFlushPass(const base::Context& ctx) {
  if (ctx.Err()) {
    log_->CDebugf(ctx, "Flush canceled: %+v", ctx.Err());
    return false;
  }
  base::Result<bool> onConflict = isOnConflictBranch();
  // A disabled journal is empty: nothing to flush, and nothing to retry.
  if (!onConflict.ok() && base::causeIs<errTLFJournalDisabled>(onConflict.error())) {
    log_->CDebugf(ctx, "Ignoring flush while disabled");
    return false;
  }
  TARN_RETURN_IF_ERROR(onConflict.error());
  if (*onConflict) {
    log_->CDebugf(ctx, "Ignoring flush while on conflict branch");
    pause(tlfJournalPauseConflict);
    return false;
  }
  // A resolution the metadata journal took comes before anything else.
  TARN_RETURN_IF_ERROR(finishPendingResolution(ctx));
  return true;
}

base::Result<std::optional<tarnmd::Revision>> tlfJournal::flushPassBlocks(const base::Context& ctx,
                                                                          const journalEnds& ends,
                                                                          flushCounts& counts) {
  base::Result<blockFlushResult> flushedBlocks = flushBlockEntries(ctx, ends.blockEnd);
  if (!flushedBlocks.ok() && base::causeIs<blockJournalEntryDamagedError>(flushedBlocks.error())) {
    TARN_RETURN_IF_ERROR(noteFlushDamage(ctx, flushedBlocks.error()));
    return std::optional<tarnmd::Revision>();
  }
  TARN_ASSIGN_OR_RETURN(blockFlushResult blocks, std::move(flushedBlocks));
  counts.blockEntries += blocks.flushed;
  if (blocks.flushed == 0) {
    if (blocks.converted) return base::NewError("Unexpectedly converted while flushing no blocks");
    blocks.maxMDRevToFlush = ends.mdEnd;
  }

  // A marker past the damage does not take its revision along.
  if (ends.mdEnd != tarnmd::Revision{0} && blocks.maxMDRevToFlush >= ends.mdEnd) {
    blocks.maxMDRevToFlush = tarnmd::Revision{tarnmd::Number(ends.mdEnd) - 1};
  }
  return std::optional<tarnmd::Revision>(blocks.maxMDRevToFlush);
}

base::Result<bool> tlfJournal::flushPassMDs(const base::Context& ctx, tarnmd::Revision maxMDRevToFlush,
                                            flushCounts& counts) {
  bool flushedOneMD = false;
  for (;;) {
    base::Result<bool> flushedMD = flushOneMDOp(ctx, maxMDRevToFlush);
    if (!flushedMD.ok() && base::causeIs<mdJournalRecordDamagedError>(flushedMD.error())) {
      TARN_RETURN_IF_ERROR(noteFlushDamage(ctx, flushedMD.error()));
      break;
    }
    TARN_ASSIGN_OR_RETURN(bool flushed, std::move(flushedMD));
    if (!flushed) break;
    flushedOneMD = true;
    lastServerMDCheck_ = clock_->Now();
    ++counts.mdEntries;
  }
  return flushedOneMD;
}

base::Result<tlfJournal::journalEnds> tlfJournal::getJournalEnds() {
  // The block journal keeps where its flushable entries end.
  base::WriteGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  // Blocks of a revision not journaled yet wait for it: the server never
  // holds a block that no revision may ever name.
  TARN_ASSIGN_OR_RETURN(uint64_t blockEnd, blockJournal_->flushableEnd());
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision mdEnd, mdJournal_->end());
  if (damage_) {
    // The flush stops short of the damage.
    TARN_ASSIGN_OR_RETURN(journalOrdinal first, blockJournal_->firstUnflushed());
    if (blockEnd > Number(damageBlockBound_)) blockEnd = Number(damageBlockBound_) > Number(first) ? Number(damageBlockBound_) : 0;
    TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, mdJournal_->readEarliestRevision());
    if (mdEnd > damageMDBound_) mdEnd = damageMDBound_ > earliest ? damageMDBound_ : tarnmd::Revision{0};
  }
  return journalEnds{.blockEnd = journalOrdinal{blockEnd}, .mdEnd = mdEnd};
}

base::Error tlfJournal::noteFlushDamage(const base::Context& ctx, const base::Error& err) {
  base::WriteGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  if (const auto* block = base::errorAs<blockJournalEntryDamagedError>(err)) {
    markDamagedLocked(ctx, base::Format("block journal entry %v", block->ordinal), block->cause, block->ordinal,
                      std::nullopt);
  } else if (const auto* md = base::errorAs<mdJournalRecordDamagedError>(err)) {
    markDamagedLocked(ctx, base::Format("revision %d", md->revision), md->cause, std::nullopt, md->revision);
  }
  return {};
}

base::Error tlfJournal::markFlushingBlockIDs(const blockEntriesToFlush& entries) {
  base::WriteGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  entries.markFlushingBlockIDs(flushingBlocks_);
  return {};
}

base::Error tlfJournal::clearFlushingBlockIDs(const blockEntriesToFlush& entries) {
  base::WriteGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  entries.clearFlushingBlockIDs(flushingBlocks_);
  return {};
}

base::Result<std::pair<blockEntriesToFlush, tarnmd::Revision>> tlfJournal::readBlockEntriesToFlush(
    const base::Context& ctx, journalOrdinal end) {
  uncheckedEntriesToFlush unchecked;
  {
    base::ReadGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkEnabledLocked());
    TARN_ASSIGN_OR_RETURN(unchecked, blockJournal_->readNextEntriesToFlush(ctx, end, kMaxBlockEntriesToFlush));
  }
  // Hashed with the lock released: the sync's puts wait for it as writers.
  TARN_ASSIGN_OR_RETURN(auto checked, std::move(unchecked).check(ctx));
  if (checked) return std::move(*checked);
  // A put whose bytes do not match: the checking read says which, and what
  // of the batch still goes.
  base::ReadGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  return blockJournal_->getNextEntriesToFlush(ctx, end, kMaxBlockEntriesToFlush);
}

base::Result<tlfJournal::blockFlushResult> tlfJournal::flushBlockEntries(const base::Context& ctx, journalOrdinal end) {
  // Only entries that wait for their revision, if any, are left.
  if (end == journalOrdinal{0}) return blockFlushResult{};
  TARN_ASSIGN_OR_RETURN(auto next, readBlockEntriesToFlush(ctx, end));
  const blockEntriesToFlush& entries = next.first;
  tarnmd::Revision maxMDRevToFlush = next.second;
  if (entries.length() == 0) return blockFlushResult{.maxMDRevToFlush = maxMDRevToFlush};

  log_->CDebugf(ctx, "Flushing %d blocks, up to rev %d", entries.puts.blockStates.size(), maxMDRevToFlush);
  TARN_RETURN_IF_ERROR(markFlushingBlockIDs(entries));
  bool cleared = false;
  auto clearOnce = [&]() -> base::Error {
    if (cleared) return {};
    cleared = true;
    return clearFlushingBlockIDs(entries);
  };
  base::Result<bool> convertedOrErr = [&]() -> base::Result<bool> {
    std::atomic<bool> converted{false};
    base::TaskGroup group(ctx);
    auto [convertCtx, cancelConvert] = group.context().WithCancel();
    std::shared_ptr<BlockCache> bcache = config_->BlockCache();
    std::shared_ptr<Reporter> reporter = config_->Reporter();
    group.Go([&, cancelConvert = cancelConvert](const base::Context& groupCtx) -> base::Error {
      base::Error err = libtarn::flushBlockEntries(groupCtx, log_, deferLog_, *delegateBlockServer_, *bcache,
                                                   *reporter, tlfID_, oxbeam1::CanonicalTlfName(), entries);
      cancelConvert();
      return err;
    });
    group.Go([&, convertCtx = convertCtx](const base::Context& groupCtx) -> base::Error {
      for (;;) {
        switch (base::WaitAny({needBranchCheckCh_.Readable(), convertCtx.Done()})) {
          case 0: {
            if (!needBranchCheckCh_.TryReceive()) break;
            TARN_ASSIGN_OR_RETURN(bool did, convertMDsToBranchIfOverThreshold(groupCtx, false));
            if (did) converted = true;
            break;
          }
          default:
            return {};
        }
      }
    });
    TARN_RETURN_IF_ERROR(group.Wait());
    return converted.load();
  }();
  if (!convertedOrErr.ok()) {
    base::Error clearErr = clearOnce();
    (void)clearErr;
    return convertedOrErr.error();
  }
  TARN_RETURN_IF_ERROR(clearOnce());
  TARN_RETURN_IF_ERROR(removeFlushedBlockEntries(ctx, entries));
  const bool converted = *convertedOrErr;
  if (converted && maxMDRevToFlush != tarnmd::Revision{0} && !entries.revIsLocalSquash(maxMDRevToFlush)) {
    maxMDRevToFlush = tarnmd::Revision{0};
  }
  return blockFlushResult{
      .flushed = static_cast<int>(entries.length()), .maxMDRevToFlush = maxMDRevToFlush, .converted = converted};
}

base::Error tlfJournal::removeFlushedBlockEntries(const base::Context& ctx, const blockEntriesToFlush& entries) {
  // The lock is taken per batch of removals, which writes the counts and
  // "EARLIEST" once for all of its entries: a sync's block puts wait for one
  // batch's file writes, not for the whole flush's. Only the flush removes
  // entries from the front, and it holds the flush lock.
  for (size_t done = 0; done < entries.all.size();) {
    TARN_ASSIGN_OR_RETURN(removedFlushedEntries removed,
                          removeFlushedBlockBatch(ctx, journalOrdinal{Number(entries.first) + done},
                                                  std::span(entries.all).subspan(done)));
    done += removed.count;
    config_->Reporter()->NotifySyncStatus(
        ctx,
        oxbeam1::FSPathSyncStatus{.FolderType = tlf::FolderType(tlfID_.Type()), .SyncedBytes = removed.flushedBytes});
    if (removed.flushedBytes != 0) diskLimiter_->onBlocksFlush(ctx, removed.flushedBytes, chargedTo_);
  }
  return {};
}

base::Result<removedFlushedEntries> tlfJournal::removeFlushedBlockBatch(const base::Context& ctx, journalOrdinal first,
                                                                        std::span<const blockJournalEntry> entries) {
  std::vector<std::string> leftRecords;
  base::Result<removedFlushedEntries> removed = [&]() -> base::Result<removedFlushedEntries> {
    base::WriteGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkEnabledLocked());
    const int64_t storedBytesBefore = blockJournal_->aggregateInfo().StoredBytes;
    TARN_ASSIGN_OR_RETURN(removedFlushedEntries r,
                          blockJournal_->removeFlushedBatch(ctx, first, entries, &leftRecords));
    const int64_t storedBytesAfter = blockJournal_->aggregateInfo().StoredBytes;
    if (storedBytesAfter != storedBytesBefore) {
      return base::NewError(
          base::Format("storedBytes unexpectedly changed from %d to %d", storedBytesBefore, storedBytesAfter));
    }
    return r;
  }();
  removeLeftRecords(ctx, leftRecords);
  return removed;
}

void tlfJournal::removeLeftRecords(const base::Context& ctx, const std::vector<std::string>& paths) {
  // Only the flush, which holds the flush lock, takes entries from the front
  // of the logs: nothing else names these files meanwhile. One left by a
  // failure lies below the log's first entry, as a crash may leave it.
  for (const std::string& path : paths) {
    base::Error err = ioutil::Remove(path);
    if (err && !ioutil::IsNotExist(err)) log_->CWarningf(ctx, "Couldn't remove the flushed record %s: %v", path, err);
  }
}

base::Result<mdToFlush> tlfJournal::getNextMDEntryToFlush(const base::Context& ctx, tarnmd::Revision end) {
  mdEarliest next;
  std::shared_ptr<const mdJournal> mds;
  {
    base::ReadGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkEnabledLocked());
    TARN_ASSIGN_OR_RETURN(next, mdJournal_->getNextEntryToSign(ctx, end));
    mds = mdJournal_;
  }
  // Signed with the lock released, as the sync's puts wait for it as
  // writers; only the flush, which holds the flush lock, removes the entry.
  return mds->signForFlush(ctx, std::move(next), *crypto_);
}

base::Result<bool> tlfJournal::flushOneMDOp(const base::Context& ctx, tarnmd::Revision maxMDRevToFlush) {
  if (maxMDRevToFlush == tarnmd::Revision{0}) return false;
  log_->CDebugf(ctx, "Flushing one MD to server");
  base::Result<bool> result = [&]() -> base::Result<bool> {
    TARN_ASSIGN_OR_RETURN(mdToFlush next,
                          getNextMDEntryToFlush(ctx, tarnmd::Revision{Number(maxMDRevToFlush) + 1}));
    if (next.mdID.empty()) return false;
    const BareRootMetadata& bare = next.rmds->bare();
    log_->CDebugf(ctx, "Flushing MD for TLF=%s with id=%s, rev=%s, bid=%s", bare.TlfID(), next.mdID,
                  bare.RevisionNumber(), bare.BID());
    std::shared_ptr<MDServer> mdserv = config_->MDServer();
    base::Error err = mdserv->Put(ctx, *next.rmds, next.extra);
    if (isRevisionConflict(err)) {
      base::Result<tarnmd::ID> serverID =
          getMdID(ctx, *mdserv, *codec_, bare.TlfID(), bare.BID(), bare.MergedStatus(), bare.RevisionNumber());
      if (!serverID.ok()) {
        log_->CWarningf(ctx, "getMdID failed for TLF %s, BID %s, and revision %d: %v", bare.TlfID(), bare.BID(),
                        bare.RevisionNumber(), serverID.error());
      } else if (*serverID == next.mdID) {
        if (serverID->empty()) return base::NewError("Unexpected empty MD IDs");
        // An earlier put of this very revision succeeded unseen.
        err = {};
      } else if (bare.MergedStatus() == MergeStatus::Merged) {
        log_->CDebugf(ctx, "Conflict detected %v", err);
        TARN_RETURN_IF_ERROR(convertMDsToBranch(ctx));
        return false;
      }
    }
    TARN_RETURN_IF_ERROR(err);
    TARN_RETURN_IF_ERROR(config_->MDCache()->MarkPutToServer(bare.TlfID(), bare.RevisionNumber(), bare.BID()));
    TARN_RETURN_IF_ERROR(doOnMDFlushAndRemoveFlushedMDEntry(ctx, next.mdID, *next.rmds));
    return true;
  }();
  if (!result.ok()) deferLog_->CDebugf(ctx, "Flush failed with %v", result.error());
  return result;
}

base::Result<removedBlocks> tlfJournal::collectBlocks(blockJournal& blocks, const deferredGCRange& range) {
  // Only the flush touches the deferred range, and it holds the flush lock.
  TARN_ASSIGN_OR_RETURN(std::vector<tarnblock::ID> ids, blocks.deferredGCBlocks(range.earliest, range.latest));
  {
    // Marked under the lock, which a put of the same block holds from
    // finding it to adding its reference; the put waits for the deletion
    // then, and a sync's other puts for none of it.
    base::WriteGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkEnabledLocked());
    blocks.markForRemoval(ids);
  }
  return blocks.removeMarked(ids);
}

base::Error tlfJournal::doOnMDFlushAndRemoveFlushedMDEntry(const base::Context& ctx, const tarnmd::ID& mdID,
                                                           const RootMetadataSigned& rmds) {
  const BareRootMetadata& bare = rmds.bare();
  if (onMDFlush_) onMDFlush_->onMDFlush(bare.TlfID(), bare.BID(), bare.RevisionNumber());

  deferredGCRange gcRange;
  std::shared_ptr<blockJournal> blocks;
  {
    base::WriteGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkEnabledLocked());
    TARN_ASSIGN_OR_RETURN(gcRange, blockJournal_->getDeferredGCRange());
    blocks = blockJournal_;
  }
  removedBlocks removed;
  if (gcRange.length != 0) {
    TARN_ASSIGN_OR_RETURN(removed, collectBlocks(*blocks, gcRange));
    diskLimiter_->release(ctx, trackerTypeJournal, removed.bytes, removed.files);
  }

  std::vector<std::string> leftRecords;
  base::Error err = [&]() -> base::Error {
    base::WriteGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkEnabledLocked());
    TARN_RETURN_IF_ERROR(blockJournal_->removeEmptyFirstLevels(removed.removed));
    return removeFlushedMDEntryAndEmptyLocked(ctx, mdID, rmds, gcRange, removed.bytes, removed.files, &leftRecords);
  }();
  removeLeftRecords(ctx, leftRecords);
  return err;
}

base::Error tlfJournal::removeFlushedMDEntryAndEmptyLocked(const base::Context& ctx, const tarnmd::ID& mdID,
                                                           const RootMetadataSigned& rmds,
                                                           const deferredGCRange& gcRange, int64_t removedBytes,
                                                           int64_t removedFiles,
                                                           std::vector<std::string>* leftRecords) {
  if (gcRange.length != 0) {
    TARN_ASSIGN_OR_RETURN(deferredGCClearResult cleared,
                          blockJournal_->clearDeferredGCRange(ctx, removedBytes, removedFiles, gcRange.earliest,
                                                              gcRange.latest, leftRecords));
    if (cleared.clearedJournal) {
      TARN_ASSIGN_OR_RETURN(base::Bytes have, codec_->Encode(cleared.aggregateInfo));
      TARN_ASSIGN_OR_RETURN(base::Bytes empty, codec_->Encode(blockAggregateInfo{}));
      if (have != empty) {
        log_->CWarningf(ctx, "Cleared block journal for %s, but still has aggregate info %+v", tlfID_,
                        cleared.aggregateInfo);
      }
    }
  }
  TARN_ASSIGN_OR_RETURN(bool mdEmpty, removeFlushedMDEntryLocked(ctx, mdID, rmds, leftRecords));
  TARN_ASSIGN_OR_RETURN(deferredGCRange left, blockJournal_->getDeferredGCRange());
  if (blockJournal_->length() == 0 && left.length == 0 && mdEmpty) {
    // The directory, its info files and its folders stay: the next write,
    // as soon as a program's next sync, would make them all again.
    log_->CDebugf(ctx, "TLF journal is now empty");
    unflushedPaths_ = std::make_shared<unflushedPathCache>();
    unsquashedBytes_ = 0;
    flushingBlocks_.clear();
    // The barrier records go, so that the emptied journal reads as a new
    // one, whatever the logs' numbering starts from.
    ++instance_;
    {
      std::lock_guard barrier(barrierLock_);
      lastBarrier_.reset();
    }
    TARN_RETURN_IF_ERROR(removeJournalBarriers(dir_));
  }
  return {};
}

base::Result<bool> tlfJournal::removeFlushedMDEntryLocked(const base::Context& ctx, const tarnmd::ID& mdID,
                                                          const RootMetadataSigned& rmds,
                                                          std::vector<std::string>* leftRecords) {
  TARN_ASSIGN_OR_RETURN(bool empty, mdJournal_->removeFlushedEntry(ctx, mdID, rmds, leftRecords));
  unflushedPaths_->removeFromCache(rmds.bare().RevisionNumber());
  return empty;
}

}  // namespace libtarn
