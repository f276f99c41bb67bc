// A folder journal's block operations: puts under the disk limiter's
// backpressure, reference additions, reads, and the unflushed test.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "base/format.h"
#include "ioutil/errors.h"
#include "libtarn/errors/block_errors.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/storage/block_disk_store.h"
#include "tarnblock/hashed_bytes.h"
#include "tarnblock/id.h"
#include "tlf/type.h"

namespace libtarn {

base::Error tlfJournal::putBlockData(const base::Context& ctx, const tarnblock::ID& id,
                                     const tarnblock::Context& context, const base::Bytes& buf,
                                     const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  // Checked before the lock: the puts of a sync hash their bytes at once.
  return putBlock(ctx, id, context, buf, serverHalf, [&] { return validateBlockPut(true, id, context, buf.span()); });
}

base::Error tlfJournal::putHashedBlockData(const base::Context& ctx, const tarnblock::HashedBytes& block,
                                           const tarnblock::Context& context,
                                           const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  return putBlock(ctx, block.id(), context, block.bytes(), serverHalf,
                  [&] { return validateBlockPutContext(true, block.id(), context); }, &block);
}

base::Error tlfJournal::putBlock(const base::Context& ctx, const tarnblock::ID& id, const tarnblock::Context& context,
                                 const base::Bytes& buf, const tarncrypto::BlockCryptKeyServerHalf& serverHalf,
                                 const std::function<base::Error()>& validate,
                                 const tarnblock::HashedBytes* hashed) {
  const int64_t bufLen = static_cast<int64_t>(buf.size());
  TARN_RETURN_IF_ERROR(reserveForPuts(ctx, bufLen, kFilesPerJournalBlock));

  base::Error err = validate();
  bool putData = false;
  if (!err) {
    // The sync's other puts, writing their data beside this one's, wait for
    // it to go in their batch.
    blockPutBatcher::onItsWay onItsWay = blockPuts_.announce();
    base::Result<bool> written = writeNewBlockData(id, buf);
    err = written.error();
    if (!err) {
      base::Result<bool> put = blockPuts_.put(
          blockPut{id, context, &buf, &serverHalf, *written, hashed},
          [&](std::span<const blockPut> puts) { return writeBlockPuts(ctx, puts); }, &onItsWay);
      putData = put.ok() && *put;
      err = put.error();
      if (err && *written) removeDataOfFailedPut(ctx, id);
    }
  }
  const bool kept = putData && !err;
  settleReservation(ctx, bufLen, kFilesPerJournalBlock, kept ? bufLen : 0, kept ? kFilesPerJournalBlock : 0);
  TARN_RETURN_IF_ERROR(err);
  notePutsIn(ctx, bufLen);
  return {};
}

std::vector<base::Error> tlfJournal::putHashedBlocksData(const base::Context& ctx, std::span<const blockPut> puts) {
  std::vector<base::Error> errs(puts.size());
  int64_t inBytes = 0;
  for (size_t done = 0; done < puts.size();) {
    const size_t n = std::min(kMaxPutsPerBatch, puts.size() - done);
    if (base::Error err = putHashedBatch(ctx, puts.subspan(done, n), std::span(errs).subspan(done, n), inBytes)) {
      // The next reservation would wait as long for the same room.
      std::fill(errs.begin() + static_cast<std::ptrdiff_t>(done), errs.end(), err);
      break;
    }
    done += n;
  }
  // Told once all batches are in: woken after the first, the journal's
  // flush and the status sender took the caller's core and the journal's
  // lock from the batches after it, while the caller's sync held its
  // folder's writer lock.
  if (inBytes > 0) notePutsIn(ctx, inBytes);
  return errs;
}

base::Error tlfJournal::putHashedBatch(const base::Context& ctx, std::span<const blockPut> puts,
                                       std::span<base::Error> errs, int64_t& inBytes) {
  int64_t bytes = 0;
  for (const blockPut& put : puts) bytes += static_cast<int64_t>(put.buf->size());
  const int64_t files = static_cast<int64_t>(puts.size()) * kFilesPerJournalBlock;
  TARN_RETURN_IF_ERROR(reserveForPuts(ctx, bytes, files));

  std::vector<blockPut> valid;
  std::vector<size_t> validAt;
  for (size_t i = 0; i < puts.size(); ++i) {
    errs[i] = validateBlockPutContext(true, puts[i].id, puts[i].context);
    if (errs[i]) continue;
    base::Result<bool> written = writeNewBlockData(puts[i].id, *puts[i].buf);
    errs[i] = written.error();
    if (errs[i]) continue;
    valid.push_back(puts[i]);
    valid.back().dataWritten = *written;
    validAt.push_back(i);
  }
  std::vector<base::Result<bool>> stored;
  if (!valid.empty()) stored = writeBlockPuts(ctx, valid);

  int64_t keptBytes = 0;
  int64_t keptFiles = 0;
  for (size_t k = 0; k < valid.size(); ++k) {
    const int64_t size = static_cast<int64_t>(valid[k].buf->size());
    if (!stored[k].ok()) {
      errs[validAt[k]] = stored[k].error();
      if (valid[k].dataWritten) removeDataOfFailedPut(ctx, valid[k].id);
      continue;
    }
    inBytes += size;
    if (*stored[k]) {
      keptBytes += size;
      keptFiles += kFilesPerJournalBlock;
    }
  }
  settleReservation(ctx, bytes, files, keptBytes, keptFiles);
  return {};
}

void tlfJournal::settleReservation(const base::Context& ctx, int64_t bytes, int64_t files, int64_t keptBytes,
                                   int64_t keptFiles) {
  if (keptFiles > 0) diskLimiter_->commitOrRollback(ctx, trackerTypeJournal, keptBytes, keptFiles, true, chargedTo_);
  if (keptFiles < files) {
    diskLimiter_->commitOrRollback(ctx, trackerTypeJournal, bytes - keptBytes, files - keptFiles, false, chargedTo_);
  }
}

void tlfJournal::notePutsIn(const base::Context& ctx, int64_t bytes) {
  config_->Reporter()->NotifySyncStatus(
      ctx, oxbeam1::FSPathSyncStatus{.FolderType = tlf::FolderType(tlfID_.Type()), .SyncingBytes = bytes});
  signalWork();
}

base::Error tlfJournal::reserveForPuts(const base::Context& ctx, int64_t bytes, int64_t files) {
  const base::Duration timeout = config_->diskLimitTimeout();
  auto [reserveCtx, release] = ctx.WithTimeout(timeout, *clock_);
  diskLimiterReservation r =
      diskLimiter_->reserveWithBackpressure(reserveCtx, trackerTypeJournal, bytes, files, chargedTo_);
  release();
  if (!r.err) return {};
  if (!base::causeIs<base::DeadlineExceededError>(r.err)) return r.err;
  const diskLimitInfo info = diskLimiter_->getDiskLimitInfo();
  ErrDiskLimitTimeout e;
  e.timeout = timeout;
  e.requestedBytes = bytes;
  e.requestedFiles = files;
  e.availableBytes = r.availableBytes;
  e.availableFiles = r.availableFiles;
  e.usageBytes = info.usedBytes;
  e.usageFiles = info.usedFiles;
  e.limitBytes = info.limitBytes;
  e.limitFiles = info.limitFiles;
  e.err = r.err;
  return base::Wrap(base::Error(std::move(e)));
}

base::Result<bool> tlfJournal::writeNewBlockData(const tarnblock::ID& id, const base::Bytes& buf) {
  // Each put writes its block's bytes itself, beside the others' under a
  // reader's share of the lock; the batch that carries it writes the small
  // files and the entries. Written one after another in the batch, the
  // bytes of a sync's blocks were most of its wait for the journal.
  base::ReadGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkWritableLocked());
  return blockJournal_->writeNewData(id, buf.span());
}

void tlfJournal::removeDataOfFailedPut(const base::Context& ctx, const tarnblock::ID& id) {
  // On a full disk, that data holds the room the failed revision's clean-up
  // and the next removals need.
  base::WriteGuard guard(journalLock_);
  if (checkEnabledLocked()) return;  // a disabled journal's store is gone
  if (base::Error err = blockJournal_->removeUnrecordedData(id)) {
    log_->CWarningf(ctx, "Couldn't remove the data written for the failed put of block %s: %v", id, err);
  }
}

std::vector<base::Result<bool>> tlfJournal::writeBlockPuts(const base::Context& ctx, std::span<const blockPut> puts) {
  base::WriteGuard guard(journalLock_);
  base::Error err = checkWritableLocked();
  if (err) return std::vector<base::Result<bool>>(puts.size(), base::Result<bool>(err));
  const int64_t before = blockJournal_->aggregateInfo().StoredBytes;
  std::vector<base::Result<bool>> results = blockJournal_->putValidatedBlocks(ctx, puts);
  const int64_t after = blockJournal_->aggregateInfo().StoredBytes;
  int64_t putBytes = 0;
  for (size_t i = 0; i < puts.size(); ++i) {
    if (results[i].ok() && *results[i]) putBytes += static_cast<int64_t>(puts[i].buf->size());
  }
  if (after != before + putBytes) {
    const base::Error changed =
        putBytes > 0
            ? base::NewError(base::Format("storedBytes changed from %d to %d, but %d bytes of data was put", before,
                                          after, putBytes))
            : base::NewError(base::Format("storedBytes changed from %d to %d, but data was not put", before, after));
    for (base::Result<bool>& r : results) {
      if (r.ok()) r = changed;
    }
    return results;
  }
  if (mdJournal_->branchID() == NullBranchID) unsquashedBytes_ += static_cast<uint64_t>(putBytes);
  return results;
}

base::Error tlfJournal::addBlockReference(const base::Context& ctx, const tarnblock::ID& id,
                                          const tarnblock::Context& context) {
  {
    base::WriteGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkWritableLocked());
    TARN_RETURN_IF_ERROR(blockJournal_->addReference(ctx, id, context));
  }
  signalWork();
  return {};
}

base::Result<blockData> tlfJournal::getBlockData(const tarnblock::ID& id) {
  base::Result<blockData> data = [&]() -> base::Result<blockData> {
    base::ReadGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkEnabledLocked());
    return blockJournal_->readData(id);
  }();
  // Hashed with the lock released, on this call's own copy: the flusher
  // waits for the lock as a writer, and readers queue behind it.
  if (data.ok()) {
    base::Error err = tarnblock::VerifyID(data->buf, id);
    if (!err) return data;
    data = std::move(err);
  }
  if (base::causeIs<blockNonExistentError>(data.error()) || ioutil::IsTransient(data.error())) return data;
  // A copy that no longer reads whole of a block the server has already:
  // the server's answers.
  base::ReadGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  base::Result<bool> unflushed = blockJournal_->isUnflushed(id);
  if (unflushed.ok() && !*unflushed && !flushingBlocks_.contains(id)) {
    log_->CWarningf(base::Context::Background(), "The journal's copy of flushed block %s does not read whole: %+v", id,
                    data.error());
    return base::Error(blockNonExistentError(id));
  }
  return data;
}

base::Result<uint32_t> tlfJournal::getBlockSize(const tarnblock::ID& id) {
  base::ReadGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  TARN_ASSIGN_OR_RETURN(int64_t size, blockJournal_->getDataSize(id));
  // No stored block is empty: a size of 0 is a block the journal let go of
  // once it was flushed, or never held. Its size is the servers' to give; a
  // 0 taken for it would give up the block without its bytes.
  if (size == 0) return base::Error(blockNonExistentError(id));
  return static_cast<uint32_t>(size);
}

base::Result<bool> tlfJournal::isBlockUnflushed(const tarnblock::ID& id) {
  base::ReadGuard guard(journalLock_);
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  if (flushingBlocks_.contains(id)) return true;
  return blockJournal_->isUnflushed(id);
}

base::Error tlfJournal::dropBlocksOfFailedRevision(const base::Context& ctx, const BranchID& bid, tarnmd::Revision rev,
                                                   const std::vector<tarnblock::ID>& ids) {
  base::Result<droppedBlocks> dropped = [&]() -> base::Result<droppedBlocks> {
    base::WriteGuard guard(journalLock_);
    TARN_RETURN_IF_ERROR(checkEnabledLocked());
    // A journaled revision may be the failed one after all, and use them; a
    // resolution's blocks wait for the marker that finishing it makes.
    if (pendingResolution_) return droppedBlocks{};
    TARN_ASSIGN_OR_RETURN(tarnmd::Revision mdEnd, mdJournal_->end());
    if (mdEnd > rev && mdJournal_->branchID() == bid) return droppedBlocks{};
    // No flush sends such a block: it waits for a revision's marker.
    base::Result<droppedBlocks> r =
        blockJournal_->dropUnmarkedBlocks(ctx, std::set<tarnblock::ID>(ids.begin(), ids.end()));
    if (r.has_value() && mdJournal_->branchID() == NullBranchID) {
      unsquashedBytes_ -= std::min(unsquashedBytes_, static_cast<uint64_t>(r->unflushedBytes));
    }
    return r;
  }();
  if (dropped.has_value()) {
    diskLimiter_->onBlocksFlush(ctx, dropped->unflushedBytes, chargedTo_);
    if (dropped->storedBytes > 0) {
      diskLimiter_->release(ctx, trackerTypeJournal, dropped->storedBytes, dropped->storedFiles);
    }
  }
  return dropped.error();
}

std::pair<int64_t, int64_t> tlfJournal::getQuotaInfo() { return diskLimiter_->getQuotaInfo(chargedTo_); }

}  // namespace libtarn
