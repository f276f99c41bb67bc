// Reading batches from the head of the operation log, sending them to the
// block server, removing what was flushed, and the deferred collection of
// flushed blocks.
#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/task_group.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "libtarn/blocks/block_puts.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/reporter/reporter.h"
#include "logger/logger.h"
#include "tarnblock/id.h"

namespace libtarn {

namespace {

BlockPointer pointerOf(const tarnblock::ID& id, const tarnblock::Context& context) {
  BlockPointer ptr;
  ptr.ID = id;
  ptr.Context = context;
  return ptr;
}

// The pointers the puts return are used for the log line alone. A recoverable error is logged and
// still returned unchanged, so the caller decides what to do about it.
base::Error putBatch(const base::Context& ctx, const traceLogger& log, const traceLogger& deferLog,
                     BlockServer& bserv, BlockCache& bcache, Reporter& reporter, const tlf::ID& tlfID,
                     const oxbeam1::CanonicalTlfName& tlfName, const blockPutState& bps, const char* what) {
  base::Result<std::vector<BlockPointer>> ptrs =
      doBlockPuts(ctx, bserv, bcache, reporter, log, deferLog, tlfID, tlfName, bps);
  if (ptrs.ok()) return {};
  if (isCannotReferenceError(ptrs.error())) {
    const std::vector<BlockPointer> none;
    // A failed result may still carry pointers beside its error, so they are printed when present
    // and an empty list stands in when they are not.
    log->CWarningf(ctx, "Recoverable block error encountered on %s: %+v, ptrs=%v", what, ptrs.error(),
                   ptrs.has_value() ? ptrs.value() : none);
  }
  return ptrs.error();
}

// The bytes as hashed, when they hash to `id`; else the mismatch.
base::Result<tarnblock::HashedBytes> checkedBytes(base::Bytes bytes, const tarnblock::ID& id) {
  // The bytes are moved into the hash here, so the mismatch below has to be worked out from
  // hashed.span().
  TARN_ASSIGN_OR_RETURN(tarnblock::HashedBytes hashed, tarnblock::HashedBytes::Hash(std::move(bytes)));
  if (hashed.id() == id) return hashed;
  // The hash's own account of the mismatch.
  base::Error err = tarnblock::VerifyID(hashed.span(), id);
  // The fallback keeps a mismatch from coming back as an empty error should VerifyID report none.
  return err ? err : base::Errorf("block %s hashes to %s", id.String(), hashed.id().String());
}

}  // namespace

std::string blockJournalEntryDamagedError::Message() const {
  return base::Format("block journal entry %v does not read whole: %v", ordinal, cause);
}

// The first uncancelled marker for `rev` decides. Cancelled markers sit in `other` too, hence the
// Ignore test. A revision with no such marker in this batch gives false.
bool blockEntriesToFlush::revIsLocalSquash(tarnmd::Revision rev) const {
  for (const blockJournalEntry& entry : other) {
    if (entry.Op == blockOpType::mdRevMarkerOp && !entry.Ignore && entry.Revision == rev) {
      return entry.IsLocalSquash || entry.Unignorable;
    }
  }
  return false;
}

// Only uncancelled puts are marked: cancelled ones are filed under `other` and reference additions
// under `adds`, and neither sends block data. clearFlushingBlockIDs walks the same list, so it
// undoes this for the same batch.
void blockEntriesToFlush::markFlushingBlockIDs(std::set<tarnblock::ID>& ids) const {
  for (const blockState& state : puts.blockStates) ids.insert(state.blockPtr.ID);
}

void blockEntriesToFlush::clearFlushingBlockIDs(std::set<tarnblock::ID>& ids) const {
  for (const blockState& state : puts.blockStates) ids.erase(state.blockPtr.ID);
}

// Hashes the data that readNextEntriesToFlush left unchecked. It uses up the object, moving out
// both the bytes and the entries. An empty optional means that some block's data did not hash to
// its ID; an error means that the task group itself failed.
base::Result<std::optional<std::pair<blockEntriesToFlush, tarnmd::Revision>>> uncheckedEntriesToFlush::check(
    const base::Context& ctx) && {
  std::vector<blockState>& puts = entries_.puts.blockStates;
  // One slot per put, filled in beforehand, so each task writes only its own index and the tasks
  // need no lock between them.
  std::vector<base::Result<tarnblock::HashedBytes>> checked(
      puts.size(), base::Result<tarnblock::HashedBytes>(tarnblock::HashedBytes()));
  {
    base::TaskGroup group(ctx);
    for (size_t i = 0; i < puts.size(); ++i) {
      // This process's own bytes, as it hashed them.
      if (puts[i].readyBlockData.buf.id().IsValid()) continue;
      // `i` is captured by value because the loop moves on while tasks run. A mismatch is kept in
      // the slot and not returned, so it does not become the group's error and the loop after Wait
      // can tell the two apart.
      group.Go([&, i](const base::Context&) -> base::Error {
        checked[i] = checkedBytes(std::move(bytes_[i]), puts[i].blockPtr.ID);
        return {};
      });
    }
    TARN_RETURN_IF_ERROR(group.Wait());
  }
  for (size_t i = 0; i < puts.size(); ++i) {
    if (puts[i].readyBlockData.buf.id().IsValid()) continue;
    // One bad block gives up the whole batch, even when the others hashed well.
    if (!checked[i].ok()) return std::optional<std::pair<blockEntriesToFlush, tarnmd::Revision>>();
    puts[i].readyBlockData.buf = std::move(checked[i]).value();
  }
  return std::optional(std::make_pair(std::move(entries_), maxRev_));
}

// The null pointer asks for every block read from disk to be hashed during the read, so the
// entries come back ready to send.
base::Result<std::pair<blockEntriesToFlush, tarnmd::Revision>> blockJournal::getNextEntriesToFlush(
    const base::Context& ctx, journalOrdinal end, uint64_t maxToFlush) {
  return readEntriesToFlush(ctx, end, maxToFlush, nullptr);
}

// Reads as getNextEntriesToFlush does but leaves the hashing to check(), which needs nothing from
// the journal and so can run apart from it.
base::Result<uncheckedEntriesToFlush> blockJournal::readNextEntriesToFlush(const base::Context& ctx, journalOrdinal end,
                                                                           uint64_t maxToFlush) {
  std::vector<base::Bytes> bytes;
  TARN_ASSIGN_OR_RETURN(auto read, readEntriesToFlush(ctx, end, maxToFlush, &bytes));
  return uncheckedEntriesToFlush(std::move(read.first), read.second, std::move(bytes));
}

// One entry of a batch as read from disk: its record and, for a put, its data.
struct blockEntryRead {
  blockJournalEntry entry;
  // Filled for uncancelled puts and reference additions only.
  std::pair<tarnblock::ID, tarnblock::Context> single;
  // For an uncancelled put, either this or `unchecked` holds the data; an empty optional here
  // means it has yet to be hashed.
  std::optional<tarnblock::HashedBytes> checked;
  base::Bytes unchecked;
  tarncrypto::BlockCryptKeyServerHalf serverHalf;
};

// Reads one log entry and as much as sending it takes: the record alone for cancelled entries,
// markers and removals, the block and context for a reference addition, and the data and server
// half as well for a put.
base::Result<blockEntryRead> blockJournal::readFlushEntry(journalOrdinal o, bool checkBytes) const {
  blockEntryRead out;
  TARN_ASSIGN_OR_RETURN(out.entry, j_.readJournalEntry(o));
  // Stopping here for cancelled entries means a cancelled put never needs its data file, so
  // missing data cannot hold up the batch.
  if (out.entry.Ignore || (out.entry.Op != blockOpType::blockPutOp && out.entry.Op != blockOpType::addRefOp)) {
    return out;
  }
  TARN_ASSIGN_OR_RETURN(out.single, out.entry.getSingleContext());
  if (out.entry.Op != blockOpType::blockPutOp) return out;
  if (std::optional<ownPut> own = ownPuts_.find(out.single.first)) {
    // Put by this process: sent as it hashed them, with no read back.
    out.checked = std::move(own->bytes);
    out.serverHalf = own->serverHalf;
    return out;
  }
  TARN_ASSIGN_OR_RETURN(blockData got, s_.readData(out.single.first));
  out.serverHalf = got.serverHalf;
  if (!checkBytes) {
    out.unchecked = std::move(got.buf);
    return out;
  }
  TARN_ASSIGN_OR_RETURN(out.checked, checkedBytes(std::move(got.buf), out.single.first));
  return out;
}

// Checks that `end`, which is exclusive, lies after the head of the log and not beyond its real
// end, and returns the head as a number. With a head of 5 and a real end of 8, an `end` of 6, 7 or
// 8 passes, while 5 and 9 are errors.
base::Result<uint64_t> blockJournal::checkFlushEnd(journalOrdinal earliest, journalOrdinal end) const {
  const uint64_t first = Number(earliest);
  if (first >= Number(end)) {
    return base::NewError(
        base::Format("Trying to flush past the start of the journal (first=%d, end=%d)", first, Number(end)));
  }
  base::Result<uint64_t> realEnd = this->end();
  // The caller has just read an earliest ordinal, so a log that now has no end contradicts itself
  // and is an error, not an empty log.
  if (!realEnd.ok() || *realEnd == 0) {
    return base::NewError(base::Format("There was an earliest ordinal %d, but no latest ordinal", first));
  }
  if (Number(end) > *realEnd) {
    return base::NewError(
        base::Format("Trying to flush past the end of the journal (realEnd=%d, end=%d)", *realEnd, Number(end)));
  }
  return first;
}

namespace {

// Files one entry read for a batch under its kind. Cancelled entries ride
// along without counting against the limit, so they move `loopEnd` on.
base::Error addToBatch(blockEntriesToFlush& entries, blockEntryRead read, tarnmd::Revision& maxRev,
                       uint64_t& loopEnd, journalOrdinal end, std::vector<base::Bytes>* uncheckedBytes) {
  blockJournalEntry& entry = read.entry;
  if (entry.Ignore) {
    // Suppose the head is 10, the limit 3 and `end` 20: the loop would stop at 13, but a cancelled
    // entry at 11 moves that to 14, so 10, 12 and 13 still make three. It never passes `end`.
    if (loopEnd < Number(end)) ++loopEnd;
    entries.other.push_back(entry);
  } else if (entry.Op == blockOpType::blockPutOp) {
    // Data not yet hashed goes in as a default HashedBytes, whose ID is not valid; that is how
    // check() knows which puts it still has to hash.
    entries.puts.blockStates.push_back(blockState{
        .blockPtr = pointerOf(read.single.first, read.single.second),
        .readyBlockData = ReadyBlockData{.buf = read.checked ? std::move(*read.checked) : tarnblock::HashedBytes(),
                                         .serverHalf = read.serverHalf},
    });
    // Pushed for every put filed here, even one whose bytes are already hashed and whose
    // `unchecked` is empty: check() pairs bytes with puts by index, and a skipped slot would shift
    // all the later ones.
    if (uncheckedBytes != nullptr) uncheckedBytes->push_back(std::move(read.unchecked));
  } else if (entry.Op == blockOpType::addRefOp) {
    entries.adds.blockStates.push_back(blockState{.blockPtr = pointerOf(read.single.first, read.single.second)});
  } else if (entry.Op == blockOpType::mdRevMarkerOp) {
    // Equal revisions pass; only a step back is an error. Cancelled markers were filed above and
    // neither raise nor break the maximum.
    if (entry.Revision < maxRev) {
      return base::NewError(
          base::Format("Max MD revision decreased in block journal from %d to %d", maxRev, entry.Revision));
    }
    maxRev = entry.Revision;
    entries.other.push_back(entry);
  } else {
    entries.other.push_back(entry);
  }
  // `all` keeps every entry in log order, which removal later relies on to count ordinals. The
  // move comes last because `entry` refers into `read` and the branches above still use it.
  entries.all.push_back(std::move(entry));
  return {};
}

}  // namespace

// Builds a batch from the head of the log and changes nothing in the journal. `uncheckedBytes`
// chooses the mode: null hashes each block as it is read, otherwise the raw bytes are handed over
// there for a later check.
base::Result<std::pair<blockEntriesToFlush, tarnmd::Revision>> blockJournal::readEntriesToFlush(
    const base::Context& ctx, journalOrdinal end, uint64_t maxToFlush, std::vector<base::Bytes>* uncheckedBytes) {
  base::Result<journalOrdinal> earliest = j_.readEarliestOrdinal();
  if (!earliest.ok()) {
    // No earliest ordinal means nothing was logged, so the answer is an empty batch with revision
    // 0 and no error.
    if (ioutil::IsNotExist(earliest.error())) return std::make_pair(blockEntriesToFlush{}, tarnmd::Revision{0});
    return earliest.error();
  }
  TARN_ASSIGN_OR_RETURN(const uint64_t first, checkFlushEnd(*earliest, end));

  blockEntriesToFlush entries;
  entries.first = *earliest;
  entries.puts = blockPutState(Number(end) - first);
  entries.adds = blockPutState(Number(end) - first);
  // Comparing the difference avoids the sum first + maxToFlush overflowing when the limit is huge.
  // The subtraction cannot wrap, since checkFlushEnd has made sure that `first` is below `end`.
  uint64_t loopEnd = Number(end) - first > maxToFlush ? first + maxToFlush : Number(end);
  tarnmd::Revision maxRev{0};
  // `loopEnd` has to be read afresh on each turn, as addToBatch may move it.
  for (uint64_t i = first; i < loopEnd; ++i) {
    base::Result<blockEntryRead> read = readFlushEntry(journalOrdinal{i}, uncheckedBytes == nullptr);
    if (!read.ok()) {
      const base::Error& err = read.error();
      // An error that may pass says nothing about the entry itself, so the whole read fails and
      // can be tried again, with no shortened batch.
      if (ioutil::IsTransient(err)) return err;
      // A damaged entry ends the batch; once it heads the log it is the
      // flush's error, and no later entry is sent before it.
      if (i == first) return base::Wrap(base::Error(blockJournalEntryDamagedError(journalOrdinal{i}, err)));
      log_->CWarningf(ctx, "Block journal entry %d does not read whole; flushing the %d entries before it: %+v", i,
                      i - first, err);
      // With a head of 10 and damage at 12, entries 10 and 11 are returned. Once they are flushed
      // and removed, 12 is the head and the next read returns blockJournalEntryDamagedError.
      break;
    }
    TARN_RETURN_IF_ERROR(addToBatch(entries, std::move(read).value(), maxRev, loopEnd, end, uncheckedBytes));
  }
  return std::make_pair(std::move(entries), maxRev);
}

// Sends what does not travel through doBlockPuts. Only removals and archivals reach the server
// from here; the other known kinds are either cancelled or mean nothing to it.
base::Error flushNonBPSBlockJournalEntry(const base::Context& ctx, const traceLogger& log, BlockServer& bserv,
                                         const tlf::ID& tlfID, const blockJournalEntry& entry) {
  log->CDebugf(ctx, "Flushing other block op %v", entry);
  switch (entry.Op) {
    case blockOpType::blockPutOp:
      // A live put carries data that this path cannot send, so letting it through would lose the
      // block without a word.
      if (!entry.Ignore) return base::NewError("Trying to flush unignored blockPut as other");
      return {};
    case blockOpType::addRefOp:
    case blockOpType::mdRevMarkerOp:
      return {};
    case blockOpType::removeRefsOp:
      // The live counts the server gives back are of no use here.
      return bserv.RemoveBlockReferences(ctx, tlfID, entry.Contexts).error();
    case blockOpType::archiveRefsOp:
      return bserv.ArchiveBlockReferences(ctx, tlfID, entry.Contexts);
  }
  // Decoding keeps unknown codes, so one can get this far. Failing stops the flush here, where
  // returning success would let the entry be removed unsent.
  return base::NewError(base::Format("Unknown op %s", entry.Op));
}

// Sends a batch in three steps: puts, then reference additions, then the rest in log order.
// Additions follow puts because they may refer to a block put in the same batch. The first error
// stops it, and as the journal is not touched here, all entries are still logged and can be sent
// again.
base::Error flushBlockEntries(const base::Context& ctx, const traceLogger& log, const traceLogger& deferLog,
                              BlockServer& bserv, BlockCache& bcache, Reporter& reporter, const tlf::ID& tlfID,
                              const oxbeam1::CanonicalTlfName& tlfName, const blockEntriesToFlush& entries) {
  if (!entries.flushNeeded()) return {};
  log->CDebugf(ctx, "Putting %d blocks", entries.puts.blockStates.size());
  TARN_RETURN_IF_ERROR(putBatch(ctx, log, deferLog, bserv, bcache, reporter, tlfID, tlfName, entries.puts, "puts"));
  log->CDebugf(ctx, "Adding %d block references", entries.adds.blockStates.size());
  TARN_RETURN_IF_ERROR(
      putBatch(ctx, log, deferLog, bserv, bcache, reporter, tlfID, tlfName, entries.adds, "addRefs"));
  for (const blockJournalEntry& entry : entries.other) {
    TARN_RETURN_IF_ERROR(flushNonBPSBlockJournalEntry(ctx, log, bserv, tlfID, entry));
  }
  return {};
}

// A batch of one: the span covers just `e`, which must be the entry at `o`, the head of the log.
base::Result<int64_t> blockJournal::removeFlushedEntry(const base::Context& ctx, journalOrdinal o,
                                                      const blockJournalEntry& e) {
  TARN_ASSIGN_OR_RETURN(removedFlushedEntries removed, removeFlushedBatch(ctx, o, std::span(&e, 1)));
  return removed.flushedBytes;
}

namespace {

// True when the entry names a block in `ids`, whatever its operation.
bool touchesAny(const blockJournalEntry& e, const std::set<tarnblock::ID>& ids) {
  return std::any_of(e.Contexts.begin(), e.Contexts.end(), [&](const auto& c) { return ids.contains(c.first); });
}

}  // namespace

// Removes a leading run of `entries`, which must be the log's entries from `first` on and hold at
// least one. It may stop early, so callers go on from the returned count. Reference records,
// counts and collection entries are written first and the log is cut last.
base::Result<removedFlushedEntries> blockJournal::removeFlushedBatch(const base::Context& ctx, journalOrdinal first,
                                                                     std::span<const blockJournalEntry> entries,
                                                                     std::vector<std::string>* leftRecords) {
  TARN_ASSIGN_OR_RETURN(journalOrdinal earliest, j_.readEarliestOrdinal());
  // The ordinals below are counted from `first`; if the head were elsewhere, references would be
  // dropped under the wrong tags and the wrong entries cut.
  if (earliest != first) {
    return base::NewError(base::Format("Expected ordinal %d, got %d", Number(first), Number(earliest)));
  }
  removedFlushedEntries removed;
  // A flushed put's block is marked flushed and loses its references in one
  // write of its record, which the removal below then reuses; those records,
  // the counts and the deferred-collection entries are flushed as one batch.
  ioutil::FileBatch batch;
  // The store reads a block's record from its file: a block's second entry
  // waits for the batch that writes its first.
  std::set<tarnblock::ID> ids;
  std::vector<blockJournalEntry> collected;
  bool flushedAPut = false;
  for (const blockJournalEntry& e : entries) {
    // For a put of A, a put of B and an addition to A, this stops with a count of 2 and leaves the
    // third to the next call, which finds A's record already written. The first entry always goes
    // through, as `ids` is still empty.
    if (removed.count == kMaxPutsPerBatch || touchesAny(e, ids)) break;
    // The tag is this entry's own ordinal: with `first` 40 and two entries done, it is 42. `count`
    // must therefore not go up before the end of the turn.
    const std::string tag = String(journalOrdinal{Number(first) + removed.count});
    std::optional<std::pair<tarnblock::ID, int>> flushed;
    // The bytes this process put are the ones the flush sent, whose size
    // is the data file's: the ID they hash to names both.
    std::optional<int64_t> sentSize;
    if (e.Op == blockOpType::blockPutOp) {
      for (const auto& [id, contexts] : e.Contexts) {
        // The size has to be taken before forget() drops the bytes. Cancelled puts are forgotten
        // as well, since the outer test does not look at Ignore.
        if (std::optional<ownPut> own = ownPuts_.find(id)) sentSize = static_cast<int64_t>(own->bytes.size());
        ownPuts_.forget(id);
      }
    }
    if (e.Op == blockOpType::blockPutOp && !e.Ignore) {
      TARN_ASSIGN_OR_RETURN(auto single, e.getSingleContext());
      const auto it = e.Contexts.find(single.first);
      // A later put of a flushed block has nothing left to count.
      TARN_ASSIGN_OR_RETURN(droppedRefs dropped,
                            s_.markFlushedAndRemoveReferences(single.first, it->second, tag, &batch, sentSize));
      flushed.emplace(single.first, dropped.live);
      removed.flushedBytes += dropped.newlyFlushedBytes;
      flushedAPut = true;
    }
    // Only the references this entry was the last to touch go; once a block
    // has none left, its data waits for the deferred collection.
    for (const auto& [id, contexts] : e.Contexts) {
      int liveCount = 0;
      // This block's references were already dropped in the step above, and that record is still
      // waiting in `batch`; calling removeReferences as well would work from the older one on
      // disk.
      if (flushed && flushed->first == id) {
        liveCount = flushed->second;
      } else {
        TARN_ASSIGN_OR_RETURN(liveCount, s_.removeReferences(id, contexts, tag));
      }
      // The whole entry is kept, including blocks in it that still have references, which is why
      // doGC tests each block again before deleting it.
      if (liveCount == 0) collected.push_back(e);
      ids.insert(id);
    }
    ++removed.count;
  }
  // Only an uncancelled put lowers the unflushed bytes, so a run of other entries leaves the
  // counts alone.
  if (flushedAPut) TARN_RETURN_IF_ERROR(flushBlock(removed.flushedBytes, &batch));
  if (!collected.empty()) {
    TARN_RETURN_IF_ERROR(deferredGC_.appendJournalEntries(std::nullopt, collected, &batch).error());
  }
  // This must succeed before the log is cut. If it fails, the entries are still logged and can be
  // removed again; cutting first could leave references and counts that no entry would ever clear.
  // The cut is inclusive: `first` 40 and a count of 3 remove through 42.
  TARN_RETURN_IF_ERROR(batch.Commit());
  TARN_ASSIGN_OR_RETURN(bool emptied,
                        j_.removeThrough(journalOrdinal{Number(first) + removed.count - 1}, leftRecords));
  if (emptied) noteEmptied();
  return removed;
}

// Removes a flushed batch in as many steps as removeFlushedBatch needs. `entries.all` has to run
// without gaps from `entries.first`, as readEntriesToFlush builds it, because the next ordinal is
// simply `first` plus the entries done.
base::Result<int64_t> blockJournal::removeFlushedEntries(const base::Context& ctx,
                                                        const blockEntriesToFlush& entries, const tlf::ID& tlfID,
                                                        Reporter& reporter) {
  int64_t flushedBytes = 0;
  for (size_t done = 0; done < entries.all.size();) {
    TARN_ASSIGN_OR_RETURN(removedFlushedEntries removed,
                          removeFlushedBatch(ctx, journalOrdinal{Number(entries.first) + done},
                                             std::span(entries.all).subspan(done)));
    done += removed.count;
    flushedBytes += removed.flushedBytes;
    // Progress is reported after each step, so bytes already removed have been announced even if a
    // later step fails.
    reporter.NotifySyncStatus(ctx, oxbeam1::FSPathSyncStatus{.FolderType = tlf::FolderType(tlfID.Type()),
                                                             .SyncedBytes = removed.flushedBytes});
  }
  return flushedBytes;
}

// Both ends are inclusive, hence the 1: entries 4 to 9 have a length of 6. An empty log gives the
// default range, which clearDeferredGCRange recognises by its zero length.
base::Result<deferredGCRange> blockJournal::getDeferredGCRange() const {
  TARN_ASSIGN_OR_RETURN(auto range, ordinalRange(deferredGC_));
  if (!range) return deferredGCRange{};
  return deferredGCRange{.length = static_cast<int64_t>(Number(range->second) - Number(range->first) + 1),
                         .earliest = range->first,
                         .latest = range->second};
}

// Lists the blocks named by the deferred entries from `earliest` to `latest`, both included. The
// range must still start at the head of that log. A block comes up once for each entry naming it,
// so the list may hold duplicates.
base::Result<std::vector<tarnblock::ID>> blockJournal::deferredGCBlocks(journalOrdinal earliest,
                                                                        journalOrdinal latest) const {
  TARN_ASSIGN_OR_RETURN(journalOrdinal actual, deferredGC_.readEarliestOrdinal());
  if (actual != earliest) {
    return base::NewError(base::Format("Expected deferred earliest %d, but actual earliest is %d", Number(earliest),
                                       Number(actual)));
  }
  std::vector<tarnblock::ID> ids;
  for (uint64_t i = Number(earliest); i <= Number(latest); ++i) {
    TARN_ASSIGN_OR_RETURN(blockJournalEntry entry, deferredGC_.readJournalEntry(journalOrdinal{i}));
    for (const auto& [id, contexts] : entry.Contexts) ids.push_back(id);
    // At the highest ordinal the loop has to leave before ++i: a counter that wrapped to 0 would
    // still be at most `latest`, and the loop would start over.
    if (i == Number(maxJournalOrdinal)) break;
  }
  return ids;
}

// Deletes the data of blocks in the range that have no references left and returns the bytes and
// files removed. It changes neither the deferred log nor the counts here; its totals are meant for
// clearDeferredGCRange. All entries are read before the first deletion, so an unreadable range
// deletes nothing.
base::Result<std::pair<int64_t, int64_t>> blockJournal::doGC(const base::Context& ctx, journalOrdinal earliest,
                                                             journalOrdinal latest) {
  TARN_ASSIGN_OR_RETURN(std::vector<tarnblock::ID> ids, deferredGCBlocks(earliest, latest));
  log_->CDebugf(ctx, "Garbage-collecting blocks for entries [%d, %d]", Number(earliest), Number(latest));
  int64_t removedBytes = 0;
  int64_t removedFiles = 0;
  for (const tarnblock::ID& id : ids) {
    TARN_ASSIGN_OR_RETURN(auto removed, removeIfUnreferenced(ctx, id));
    // No value means that nothing was deleted for this block, for instance because a later put
    // refers to it again; it adds nothing to the totals.
    if (!removed) continue;
    removedBytes += removed->first;
    removedFiles += removed->second;
  }
  return std::make_pair(removedBytes, removedFiles);
}

// Finishes a collection: cuts the deferred log through `latest` and takes doGC's totals off the
// counts. When that leaves both logs empty, it also clears the count file and the store.
base::Result<deferredGCClearResult> blockJournal::clearDeferredGCRange(const base::Context& ctx,
                                                                       int64_t removedBytes, int64_t removedFiles,
                                                                       journalOrdinal earliest,
                                                                       journalOrdinal latest,
                                                                       std::vector<std::string>* leftRecords) {
  // One rewrite of "EARLIEST" for the whole range.
  TARN_RETURN_IF_ERROR(deferredGC_.removeThrough(latest, leftRecords).error());
  TARN_ASSIGN_OR_RETURN(deferredGCRange gcRange, getDeferredGCRange());
  // Both logs have to be empty. With the operation log drained but deferred entries remaining, the
  // store still holds blocks awaiting collection.
  const bool emptied = length() == 0 && gcRange.length == 0;
  // The counts in memory are lowered either way, and the next change writes
  // the file again. An emptied journal's counts are all zero, which its
  // missing count file says: the file goes first rather than written. The
  // folders stay for the next put and flush, and both logs keep their
  // "EARLIEST", which their numbering goes on from; the blocks left are what
  // the collection deleted or a restart's walk of the store deletes.
  if (!emptied) {
    (void)unstoreBlocks(removedBytes, removedFiles);
    return deferredGCClearResult{.aggregateInfo = aggregateInfo_};
  }
  unstoreBlocksInMemory(removedBytes, removedFiles);
  // The counts are copied into the result before the reset below, so the caller sees what the
  // subtraction left and not the zeroes.
  deferredGCClearResult result{.clearedJournal = true, .aggregateInfo = aggregateInfo_};
  log_->CDebugf(ctx, "Block journal is now empty");
  aggregateInfo_ = blockAggregateInfo{};
  // A count file that is already gone is fine, as its absence is the state wanted here.
  if (base::Error err = ioutil::Remove(aggregateInfoPath(dir_)); err && !ioutil::IsNotExist(err)) return err;
  TARN_RETURN_IF_ERROR(s_.clearContents());
  return result;
}

}  // namespace libtarn
