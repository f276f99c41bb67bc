// File reads, writes and truncates of a folder: the tree does the byte work;
// this keeps the dirty accounts, the cached entry, the sync op and, while a
// sync of the file runs, the record of what to replay after it.
#include <limits>
#include <memory>
#include <optional>

#include "base/format.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/read_ahead.h"
#include "libtarn/config/config.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/charged_to.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Up to this far past the covering block a truncate writes zeros; further
// it adds a hole.
constexpr int64_t kMaxZeroFillBytes = 128 * 1024;
// The largest signed offset, kept unsigned so that sizes can be compared with it without a sign
// change.
constexpr uint64_t kMaxFileBytes = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

}  // namespace

// Reserves room for `bytes`, waits for the permission, then runs fn, which takes blockLock_
// itself; the lock must therefore not be held on entry. The reservation is given back on every way
// out after it was granted, since fn accounts for the bytes it really dirties. A 5-byte write into
// a 1000-byte block at offset 998 reserves 5, counts 1003 and returns 5.
base::Error folderBlockOps::withDirtyPermission(const base::Context& ctx, lockState* lState, const Node& file,
                                                int64_t bytes, const std::function<base::Error()>& fn) {
  dirtyPermission permission = requestPermissionToDirty(ctx, bytes);
  // On failure nothing was reserved and the cache pointer may be null, so this check comes before
  // Release is built.
  if (!permission.chan.ok()) return permission.chan.error();
  struct Release {
    DirtyBlockCache& cache;
    const tlf::ID& tlf;
    int64_t bytes;
    ~Release() { cache.UpdateUnsyncedBytes(tlf, -bytes, false); }
  } release{*permission.cache, folderBranch_.Tlf, bytes};
  base::Error err = maybeWaitOnDeferredWrites(ctx, lState, file, *permission.chan);
  if (!err) err = fn();
  // A change can fail after it has created the file's dirtyFile, for instance when the directory
  // entry can't be read. An empty one must not stay behind.
  if (err) dropEmptyDirtyFile(lState, file);
  return err;
}

// Returns the cache that answered along with its answer, so that the caller gives the room back to
// the same cache even if the configured one is replaced meanwhile.
folderBlockOps::dirtyPermission folderBlockOps::requestPermissionToDirty(const base::Context& ctx, int64_t bytes) {
  base::Result<std::shared_ptr<DirtyBlockCache>> checked = CheckedDirtyBlockCache(config_);
  if (!checked.ok()) return {nullptr, checked.error()};
  std::shared_ptr<DirtyBlockCache> cache = std::move(checked).value();
  for (;;) {
    base::Result<DirtyPermChan> chan = cache->RequestPermissionToDirty(ctx, id(), bytes);
    // Success and ordinary errors go straight back. A shutdown error may just mean that the cache
    // was swapped for another while this call held the old one, so that case is looked at further.
    if (chan.ok() || !base::isType<ShutdownHappenedError>(chan.error())) return {std::move(cache), std::move(chan)};
    std::shared_ptr<DirtyBlockCache> current = config_.DirtyBlockCache();
    // Still the configured cache: the shutdown is real and its error is the answer. Otherwise the
    // loop asks the new cache.
    if (current == cache) return {std::move(cache), std::move(chan)};
    cache = std::move(current);
  }
}

// Takes blockLock_ itself, so it runs after fn has let go of it. A dirtyFile that still holds
// something from earlier changes stays, and a path that can't be found leaves everything as it is.
void folderBlockOps::dropEmptyDirtyFile(lockState* lState, const Node& file) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  base::Result<path> p = pathFromNodeLocked(lState, file);
  if (!p.ok()) return;
  auto df = dirtyFiles_.find(p->tailPointer());
  if (df != dirtyFiles_.end() && df->second->holdsNothing()) dirtyFiles_.erase(df);
}

// Lists a file when it has both a cached entry and sync bookkeeping, or when it has kept changes.
std::vector<BlockRef> folderBlockOps::GetDirtyFileBlockRefs(lockState* lState) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  std::vector<BlockRef> refs;
  for (const auto& [ref, unused] : deCache_) {
    if (unrefCache_.contains(ref)) refs.push_back(ref);
  }
  // Kept changes are the next sync's to replay and write.
  for (const auto& [ref, unused] : keptReplays_) {
    // The exact opposite of the first loop's test, so no ref is listed twice. A file with kept
    // changes and a cached entry but no unrefCache_ record is added here, once.
    if (!deCache_.contains(ref) || !unrefCache_.contains(ref)) refs.push_back(ref);
  }
  return refs;
}

// The work runs inside readReplayed, which is handed the paths of files whose kept changes must be
// replayed. For such a file the callback returns without reading, leaving n as it was.
base::Result<int64_t> folderBlockOps::Read(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                           const Node& file, std::span<uint8_t> dest, int64_t off) {
  base::Result<int64_t> n = 0;
  TARN_RETURN_IF_ERROR(readReplayed(ctx, lState, kmd, [&](std::vector<path>& kept) -> base::Error {
    TARN_ASSIGN_OR_RETURN(path p, pathFromNodeLocked(lState, file));
    if (waitsForReplayLocked(p, kept)) return {};
    log_->CDebugf(ctx, "Reading from %v", p.tailPointer());
    fileData fd = newFileDataForReading(lState, std::move(p), kmd);
    // A read error travels in n while the callback itself reports success; the callback's own
    // error means that the path wasn't found.
    n = fd.read(ctx, dest, off);
    // The window is worked out from the bytes really read, not from the length asked for.
    if (n.ok()) readAheadLocked(ctx, lState, kmd, fd, off, *n);
    return {};
  }));
  return n;
}

// Purely a help to later reads: each failure here is dropped, and the read that led to it has its
// result already.
void folderBlockOps::readAheadLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd, fileData& fd,
                                     int64_t off, int64_t n) {
  const path& file = fd.file();
  // Asked before the dirty check, so the window record also advances for reads of dirty files,
  // though nothing is fetched for them.
  std::optional<readAheadWindows::range> window = readAhead_.next(file.tailRef(), off, n);
  // A dirty file's leaves may be its own, which no server holds yet.
  if (!window || isDirtyLocked(lState, file)) return;
  base::Result<std::vector<BlockPointer>> leaves = fd.getLeafPointersInOffsetRange(ctx, window->start, window->end);
  if (!leaves.ok()) return;
  // As a reader's own requests, so that the many on-demand workers take
  // them rather than the few prefetch ones.
  Prefetcher& prefetcher = config_.BlockOps()->Prefetcher();
  for (const BlockPointer& leaf : *leaves) {
    (void)prefetcher.PrefetchBlock(std::make_shared<FileBlock>(), leaf, kmd, kOnDemandPriority);
  }
}

// The access check comes before the block is fetched for writing, so a user who may not write gets
// WriteAccessError and no block is dirtied on their behalf.
base::Result<std::shared_ptr<FileBlock>> folderBlockOps::writeGetFileLocked(const base::Context& ctx,
                                                                            lockState* lState, const kmdPtr& kmd,
                                                                            const path& file) {
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  base::Result<SessionInfo> session = vevuv->GetCurrentSession(ctx);
  if (!session.ok()) return session.error();
  base::Result<bool> isWriter = kmd->IsWriter(ctx, *vevuv, session->UID, session->VerifyingKey);
  if (!isWriter.ok()) return isWriter.error();
  if (!*isWriter) {
    const TlfHandle& h = kmd->GetTlfHandle();
    return WriteAccessError(session->Name, file.String(), h.GetCanonicalName(), h.Type());
  }
  return getFileLocked(ctx, lState, kmd, file, blockWrite);
}

// Collects what a change needs before it touches the tree: the top block, which brings the access
// check with it, and the account that new blocks are charged to.
base::Result<folderBlockOps::fileForWrite> folderBlockOps::fileForWriteLocked(const base::Context& ctx,
                                                                              lockState* lState, const kmdPtr& kmd,
                                                                              const path& file) {
  base::Result<std::shared_ptr<FileBlock>> top = writeGetFileLocked(ctx, lState, kmd, file);
  if (!top.ok()) return top.error();
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  base::Result<oxbeam1::UserOrTeamID> chargedTo = chargedToForTLF(ctx, *vevuv, *vevuv, kmd->GetTlfHandle());
  if (!chargedTo.ok()) return chargedTo.error();
  return fileForWrite{*top, *chargedTo};
}

// Takes the entry by value and stamps both times with one clock reading, so they are equal after a
// change. The result replaces any entry cached earlier under the same ref.
void folderBlockOps::cacheFileEntryLocked(const path& file, DirEntry de) {
  const int64_t now = nowUnixNano();
  de.Mtime = now;
  de.Ctime = now;
  deCache_[file.tailRef()].dirEntry = std::move(de);
}

void folderBlockOps::maybeForceSync(const base::Context& ctx) {
  std::shared_ptr<DirtyBlockCache> dirtyCache = config_.DirtyBlockCache();
  if (!dirtyCache || !dirtyCache->ShouldForceSync(id())) return;
  // TryOffer succeeds only while someone is waiting to receive, and otherwise the request is
  // dropped. It doesn't wait, which matters because callers hold blockLock_ here.
  if (forceSyncChan_ && forceSyncChan_->TryOffer()) log_->CDebugf(ctx, "Forcing a sync due to full buffer");
}

// Shared by new writes, replays and the zero fill of a truncate. The tree may fail halfway, so the
// bytes it dirtied and the blocks it replaced are recorded even on error, while the new entry and
// the sync op change on success alone.
base::Result<folderBlockOps::writeOutcome> folderBlockOps::writeDataLocked(const base::Context& ctx,
                                                                           lockState* lState, const kmdPtr& kmd,
                                                                           const path& file,
                                                                           std::span<const uint8_t> data,
                                                                           int64_t off) {
  blockLock_.AssertLocked(lState);
  log_->CDebugf(ctx, "writeDataLocked on file pointer %v", file.tailPointer());
  base::Error err;
  struct LogDone {
    logger::Logger& log;
    const base::Context& ctx;
    base::Error& err;
    ~LogDone() { log.CDebugf(ctx, "writeDataLocked done: %v", err); }
  } logDone{*log_, ctx, err};

  base::Result<fileForWrite> f = fileForWriteLocked(ctx, lState, kmd, file);
  if (!f.ok()) return err = f.error();
  fileData fd = newFileData(lState, file, f->chargedTo, kmd);
  dirtyFile& df = getOrCreateDirtyFileLocked(lState, file);
  writeOutcome out;
  // Runs on every later return and counts zero bytes if the tree was never reached. `out` is
  // declared first and so outlives it, which the reference into it relies on. It also lets a full
  // buffer ask for a sync after a failed write.
  struct Account {
    folderBlockOps& fbo;
    dirtyFile& df;
    const base::Context& ctx;
    int64_t& bytes;
    ~Account() {
      df.updateNotYetSyncingBytes(bytes);
      fbo.maybeForceSync(ctx);
    }
  } account{*this, df, ctx, out.newlyDirtiedChildBytes};

  base::Result<DirEntry> de = getDirtyEntryLocked(ctx, lState, kmd, file, true);
  if (!de.ok()) return err = de.error();
  // A mismatch is logged and nothing more: the write goes on under the path's own pointer.
  if (static_cast<const BlockPointer&>(*de) != file.tailPointer()) {
    log_->CDebugf(ctx, "DirEntry and file tail pointer don't match: %v vs %v", de->BlockPointer::String(),
                  file.tailPointer().String());
  }
  // Must exist before the write, since the blocks replaced by it are added to this record straight
  // afterwards.
  base::Result<syncInfo*> si = getOrCreateSyncInfoLocked(lState, *de);
  if (!si.ok()) return err = si.error();

  WriteResult wr;
  err = fd.write(ctx, data, off, f->top, *de, df, wr);
  (*si)->unrefs.insert((*si)->unrefs.end(), wr.unrefs.begin(), wr.unrefs.end());
  // Set ahead of the error check so that Account sees the bytes of a partly done write too.
  out.newlyDirtiedChildBytes = wr.newlyDirtiedChildBytes;
  if (err) return err;

  cacheFileEntryLocked(file, wr.newDe);
  // The flag is raised when the write touches blocks that a running sync is writing out. The
  // growth is then also counted as deferred, as it belongs to the replay.
  if (doDeferWrite_) df.addDeferredNewBytes(wr.bytesExtended);
  out.range = (*si)->op->addWrite(static_cast<uint64_t>(off), data.size());
  out.dirtyPtrs.assign(wr.dirtyPtrs.begin(), wr.dirtyPtrs.end());
  return out;
}

// The common frame of Write and Truncate. `change` does the work under the exclusive lock;
// `replay` builds the closure that repeats it and is called only if the change must be deferred,
// so the cost of copying data is paid just then. A deferred change has still been applied and is
// visible to readers at once.
base::Error folderBlockOps::changeFile(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                       const std::shared_ptr<Node>& file, int64_t bytes,
                                       const std::function<base::Result<writeOutcome>(const path&)>& change,
                                       const std::function<deferredWrite()>& replay,
                                       const std::function<void(const path&)>& logDeferral,
                                       const std::function<void()>& markDirty) {
  return withDirtyPermission(ctx, lState, *file, bytes, [&]() -> base::Error {
    blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
    // Declared after `hold`, so it is destroyed first and the flag is cleared while the lock is
    // still held. The next change thus starts with it down, even after an error.
    struct ClearDefer {
      bool& flag;
      ~ClearDefer() { flag = false; }
    } clearDefer{doDeferWrite_};
    // Resolved under the lock and not earlier, because a sync may have moved the file to a new
    // pointer during the wait for permission.
    base::Result<path> p = pathFromNodeForBlockWriteLocked(lState, *file);
    if (!p.ok()) return p.error();
    // Older kept changes go in first; otherwise they would later overwrite this newer one.
    if (base::Error err = replayKeptChangesLocked(ctx, lState, kmd, *p)) return err;
    base::Result<writeOutcome> w = change(*p);
    if (!w.ok()) return w.error();
    // No range means that nothing changed, as with a truncate to the present size, and observers
    // hear nothing.
    if (w->range && localChange_) localChange_(ctx, file, *w->range);
    if (markDirty && isDirtyLocked(lState, *p)) markDirty();
    if (!doDeferWrite_) return {};

    // The change touched blocks a sync is writing out: replay it after.
    logDeferral(*p);
    // Kept under the ref the file has now. The byte count and the dirty pointers go with the
    // closure, so that they can be settled along with the replay.
    deferredState& ds = deferred_[p->tailRef()];
    ds.dirtyDeletes.insert(ds.dirtyDeletes.end(), w->dirtyPtrs.begin(), w->dirtyPtrs.end());
    ds.writes.push_back(replay());
    ds.waitBytes += w->newlyDirtiedChildBytes;
    return {};
  });
}

base::Error folderBlockOps::Write(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                  const std::shared_ptr<Node>& file, std::span<const uint8_t> data, int64_t off,
                                  const std::function<void()>& markDirty) {
  // Offsets past the signed range would wrap in the tree.
  if (off < 0 || data.size() > kMaxFileBytes - static_cast<uint64_t>(off)) {
    // The reported end is worked out for a negative start; a range that runs past the limit has no
    // signed end and gets -1. At the largest offset the room left is 0, so 2 bytes are refused
    // while 0 bytes pass.
    return BadOffsetRangeError(off, off < 0 ? off + static_cast<int64_t>(std::min(data.size(), kMaxFileBytes)) : -1);
  }
  return changeFile(
      ctx, lState, kmd, file, static_cast<int64_t>(data.size()),
      [&](const path& p) { return writeDataLocked(ctx, lState, kmd, p, data, off); },
      [&]() -> deferredWrite {
        // The bytes are copied because the caller's span need not live until the replay. Context,
        // lock state, keys and path come in as arguments, since those of the first write may be
        // out of date by then. Observers were told of the change the first time and aren't told
        // again.
        return [this, copy = std::vector<uint8_t>(data.begin(), data.end()), off](
                   const base::Context& rctx, lockState* rls, const kmdPtr& rkmd, const path& current) -> base::Error {
          base::Result<writeOutcome> replayed = writeDataLocked(rctx, rls, rkmd, current, copy, off);
          return replayed.ok() ? base::Error() : replayed.error();
        };
      },
      [&](const path& p) {
        log_->CDebugf(ctx, "Deferring a write to file %v off=%d len=%d", p.tailPointer(), off, data.size());
      },
      markDirty);
}

// Lengthens the file with a hole instead of written zeros. parentBlocks must be the path to the
// file's last block, as found by truncateLocked.
base::Result<folderBlockOps::writeOutcome> folderBlockOps::truncateExtendLocked(const base::Context& ctx,
                                                                                lockState* lState,
                                                                                const kmdPtr& kmd,
                                                                                const path& file, uint64_t size,
                                                                                const blockPath& parentBlocks) {
  blockLock_.AssertLocked(lState);
  base::Result<fileForWrite> f = fileForWriteLocked(ctx, lState, kmd, file);
  if (!f.ok()) return f.error();
  fileData fd = newFileData(lState, file, f->chargedTo, kmd);
  base::Result<DirEntry> de = getDirtyEntryLocked(ctx, lState, kmd, file, true);
  if (!de.ok()) return de.error();
  dirtyFile& df = getOrCreateDirtyFileLocked(lState, file);
  // A direct file's bytes become a first leaf of their own, which the sync
  // takes off the file's count: a clean top's bytes are counted here.
  const bool topWasDirty = isDirtyInCache(file.tailPointer(), file.Branch);
  // Extending a clean direct file of 1000 bytes counts 1000. An indirect top, or one already
  // dirty, counts 0, the latter because its bytes were counted when it was dirtied.
  const int64_t movedBytes = f->top->IsInd || topWasDirty ? 0 : static_cast<int64_t>(f->top->Contents.size());
  base::Result<TruncateExtendResult> ext = fd.truncateExtend(ctx, size, f->top, parentBlocks, *de, df);
  if (!ext.ok()) return ext.error();
  df.updateNotYetSyncingBytes(movedBytes);
  cacheFileEntryLocked(file, ext->newDe);
  base::Result<syncInfo*> si = getOrCreateSyncInfoLocked(lState, *de);
  if (!si.ok()) return si.error();
  // Put blocks the extension dirtied are replaced by the next sync.
  (*si)->unrefs.insert((*si)->unrefs.end(), ext->unrefs.begin(), ext->unrefs.end());
  writeOutcome out;
  out.range = (*si)->op->addTruncate(size);
  out.dirtyPtrs = std::move(ext->dirtyPtrs);
  out.newlyDirtiedChildBytes = movedBytes;
  maybeForceSync(ctx);
  log_->CDebugf(ctx, "truncateExtendLocked: done");
  return out;
}

// Compares the new size with the end of the block covering it. For a last block that ends at 1000:
// size 1000 does nothing, 100 shrinks, 100000 writes 99000 zeros, and 1000000 adds a hole.
base::Result<folderBlockOps::writeOutcome> folderBlockOps::truncateLocked(const base::Context& ctx,
                                                                          lockState* lState, const kmdPtr& kmd,
                                                                          const path& file, uint64_t size) {
  blockLock_.AssertLocked(lState);
  base::Result<fileForWrite> f = fileForWriteLocked(ctx, lState, kmd, file);
  if (!f.ok()) return f.error();
  fileData fd = newFileData(lState, file, f->chargedTo, kmd);
  const int64_t iSize = static_cast<int64_t>(size);
  base::Result<BlockAtOffset> at = fd.getFileBlockAtOffset(ctx, f->top, iSize, blockWrite);
  if (!at.ok()) return at.error();
  const int64_t end = at->startOff + static_cast<int64_t>(at->block->Contents.size());
  auto extend = [&](const BlockAtOffset& last, int64_t lastEnd) -> base::Result<writeOutcome> {
    // With lastEnd at 1000, sizes up to 132072 are filled with zeros and 132073 is the first to
    // get a hole.
    if (lastEnd + kMaxZeroFillBytes < iSize) return truncateExtendLocked(ctx, lState, kmd, file, size, last.parents);
    const std::vector<uint8_t> zeros(static_cast<size_t>(iSize - lastEnd), 0);
    return writeDataLocked(ctx, lState, kmd, file, zeros, lastEnd);
  };
  if (at->nextBlockStartOff < 0) {
    if (end < iSize) return extend(*at, end);
    // An outcome without a range or dirty pointers: no op is recorded and the entry keeps its
    // times.
    if (end == iSize) return writeOutcome{};
  }
  // Shrinking, or cutting the file inside a hole before a later block: the
  // later blocks go and the new end reads as zeros.
  base::Result<DirEntry> de = getDirtyEntryLocked(ctx, lState, kmd, file, true);
  if (!de.ok()) return de.error();
  base::Result<syncInfo*> si = getOrCreateSyncInfoLocked(lState, *de);
  if (!si.ok()) return si.error();
  base::Result<WriteResult> cut = fd.truncateShrink(ctx, size, f->top, *de);
  // The result can carry a value together with an error, so blocks already replaced are recorded
  // before the error is returned.
  if (cut.has_value()) (*si)->unrefs.insert((*si)->unrefs.end(), cut->unrefs.begin(), cut->unrefs.end());
  if (!cut.ok()) return cut.error();
  getOrCreateDirtyFileLocked(lState, file).updateNotYetSyncingBytes(cut->newlyDirtiedChildBytes);
  writeOutcome out;
  out.range = (*si)->op->addTruncate(size);
  out.dirtyPtrs.assign(cut->dirtyPtrs.begin(), cut->dirtyPtrs.end());
  out.newlyDirtiedChildBytes = cut->newlyDirtiedChildBytes;
  cacheFileEntryLocked(file, cut->newDe);
  // The cut fell inside or at the end of the block's data, so there is no gap left to fill.
  if (end >= iSize) return out;
  // Cut inside a hole: the covering block now ends the file, and the rest up
  // to the new size reads as zeros.
  base::Result<BlockAtOffset> last = fd.getFileBlockAtOffset(ctx, f->top, iSize, blockWrite);
  if (!last.ok()) return last.error();
  const int64_t lastEnd = last->startOff + static_cast<int64_t>(last->block->Contents.size());
  if (last->nextBlockStartOff >= 0 || lastEnd >= iSize) return out;
  base::Result<writeOutcome> rest = extend(*last, lastEnd);
  if (!rest.ok()) return rest.error();
  // The extension's pointers and bytes join those of the cut, so that a deferral covers both. Its
  // range is dropped: observers see one truncate to the new size.
  out.dirtyPtrs.insert(out.dirtyPtrs.end(), rest->dirtyPtrs.begin(), rest->dirtyPtrs.end());
  out.newlyDirtiedChildBytes += rest->newlyDirtiedChildBytes;
  return out;
}

base::Error folderBlockOps::Truncate(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                     const std::shared_ptr<Node>& file, uint64_t size,
                                     const std::function<void()>& markDirty) {
  // The permission request counts bytes as a signed number.
  if (size > kMaxFileBytes) {
    return base::NewError(
        base::Format("Truncate size %d is over the supported limit of %d bytes", size, kMaxFileBytes));
  }
  // Room is asked for the whole new size even when the file shrinks: cutting 1000 bytes to 100
  // asks for 100.
  return changeFile(
      ctx, lState, kmd, file, static_cast<int64_t>(size),
      [&](const path& p) { return truncateLocked(ctx, lState, kmd, p, size); },
      [&]() -> deferredWrite {
        // Just the size is kept. The replay compares it with the file as it is then, so it may
        // extend where the first run shrank, or find nothing to do.
        return [this, size](const base::Context& rctx, lockState* rls, const kmdPtr& rkmd,
                            const path& current) -> base::Error {
          base::Result<writeOutcome> replayed = truncateLocked(rctx, rls, rkmd, current, size);
          return replayed.ok() ? base::Error() : replayed.error();
        };
      },
      [&](const path& p) { log_->CDebugf(ctx, "Deferring a truncate to file %v", p.tailPointer()); },
      markDirty);
}

bool folderBlockOps::IsDirty(lockState* lState, const path& file) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return isDirtyLocked(lState, file);
}

// A file is dirty if its top block is in the dirty cache, if it has a cached entry, or if changes
// of it are kept for replay. Any one is enough, and a shared hold will do.
bool folderBlockOps::isDirtyLocked(lockState* lState, const path& file) {
  blockLock_.AssertAnyLocked(lState);
  if (isDirtyInCache(file.tailPointer(), file.Branch)) return true;
  return deCache_.contains(file.tailRef()) || keptReplays_.contains(file.tailRef());
}

// Forgets the file's entry, sync record and kept changes, then ends its dirtyFile. A file without
// a dirtyFile is no error, so clearing twice is harmless.
base::Error folderBlockOps::clearCacheInfoLocked(lockState* lState, const path& file) {
  blockLock_.AssertLocked(lState);
  const BlockRef ref = file.tailRef();
  deCache_.erase(ref);
  unrefCache_.erase(ref);
  keptReplays_.erase(ref);
  auto df = dirtyFiles_.find(file.tailPointer());
  if (df == dirtyFiles_.end()) return {};
  // On failure the dirtyFile stays in the map, though the records above are already gone.
  if (base::Error err = df->second->finishSync()) return err;
  dirtyFiles_.erase(df);
  return {};
}

base::Error folderBlockOps::ClearCacheInfo(lockState* lState, const path& file) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  return clearCacheInfoLocked(lState, file);
}

}  // namespace libtarn
