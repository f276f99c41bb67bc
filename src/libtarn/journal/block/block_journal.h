// blockJournal: the block half of one folder journal. In the folder journal's
// directory it keeps every block this device wrote that the block server does
// not have yet ("blocks"), the ordered log of block operations
// ("block_journal"), the entries whose blocks may go once the metadata that
// stopped using them reached the server ("gc_block_journal"), and running
// counts of what it holds ("block_aggregate_info").
//
// No lock of its own: the folder journal calls every operation under its
// journal lock, except flushBlockEntries, which works on a batch already read,
// and removeMarked, whose blocks the other operations wait for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/journal/block/block_journal_entry.h"
#include "libtarn/journal/block/block_removals.h"
#include "libtarn/journal/block/own_put_bytes.h"
#include "libtarn/storage/block_disk_store.h"
#include "libtarn/storage/disk_journal.h"
#include "libtarn/storage/journal_layout.h"
#include "libtarn/util/trace_logger.h"
#include "protocol/oxbeam1/identifiers.h"
#include "tarnblock/context.h"
#include "tarnblock/hashed_bytes.h"
#include "tarnblock/id.h"
#include "tarncodec/codec.h"
#include "tarncrypto/keys.h"
#include "tarnmd/revision.h"
#include "tlf/id.h"

namespace logger {
class Logger;
}

namespace libtarn {

class BlockCache;
class BlockServer;
class Reporter;

// Files the store keeps per block, as the disk limiter counts them.
inline constexpr int64_t kFilesPerStoredBlock = 7;

// The running counts, mirrored in "block_aggregate_info".
struct blockAggregateInfo {
  int64_t StoredBytes = 0;
  int64_t StoredFiles = 0;
  int64_t UnflushedBytes = 0;
  codec::UnknownFieldSetHandler unknownFields;

  // "{StoredBytes:1 StoredFiles:2 UnflushedBytes:3}", for the logs.
  std::string String() const;

  TARN_CODEC_RECORD(blockAggregateInfo,
      TARN_CODEC_FIELD(StoredBytes, "StoredBytes"),
      TARN_CODEC_FIELD(StoredFiles, "StoredFiles"),
      TARN_CODEC_FIELD(UnflushedBytes, "UnflushedBytes"),
      TARN_CODEC_EMBED(unknownFields));
};

// One batch read from the head of the operation log.
struct blockEntriesToFlush {
  // Every entry read, in ordinal order, cancelled ones included.
  std::vector<blockJournalEntry> all;
  journalOrdinal first{};
  blockPutState puts;
  blockPutState adds;
  // Cancelled entries, and the removals, archives and markers.
  std::vector<blockJournalEntry> other;

  size_t length() const { return all.size(); }
  bool flushNeeded() const { return !all.empty(); }
  bool revIsLocalSquash(tarnmd::Revision rev) const;
  void markFlushingBlockIDs(std::set<tarnblock::ID>& ids) const;
  void clearFlushingBlockIDs(std::set<tarnblock::ID>& ids) const;
};

// A batch as read from disk, before its puts' bytes were checked against
// their IDs: it gives its entries only through that check.
class uncheckedEntriesToFlush {
 public:
  uncheckedEntriesToFlush() = default;
  // `bytes` are the puts' bytes, in their order.
  uncheckedEntriesToFlush(blockEntriesToFlush entries, tarnmd::Revision maxRev, std::vector<base::Bytes> bytes)
      : entries_(std::move(entries)), maxRev_(maxRev), bytes_(std::move(bytes)) {}

  // The batch and its highest revision marker when every put's bytes hash
  // to its ID; nothing when one does not, which the caller reads again with
  // getNextEntriesToFlush to learn which. Hashes the puts at once.
  base::Result<std::optional<std::pair<blockEntriesToFlush, tarnmd::Revision>>> check(const base::Context& ctx) &&;

 private:
  blockEntriesToFlush entries_;
  tarnmd::Revision maxRev_{0};
  std::vector<base::Bytes> bytes_;
};

// Most puts that go in one batch of files: a batch holds each file it writes
// open until it flushes them all, five files a block.
inline constexpr size_t kMaxPutsPerBatch = 32;

// What one removeFlushedBatch took from the head of the log.
struct removedFlushedEntries {
  size_t count = 0;
  int64_t flushedBytes = 0;
};

// One put of putValidatedBlocks; the bytes and half belong to the caller.
struct blockPut {
  tarnblock::ID id;
  tarnblock::Context context;
  const base::Bytes* buf = nullptr;
  const tarncrypto::BlockCryptKeyServerHalf* serverHalf = nullptr;
  // writeNewData wrote the block's data from buf.
  bool dataWritten = false;
  // buf as this process hashed it, when it did: its flush in this process
  // sends these bytes, with no read back.
  const tarnblock::HashedBytes* hashed = nullptr;
};

// What dropping blocks cancelled and deleted.
struct droppedBlocks {
  int64_t unflushedBytes = 0;
  int64_t storedBytes = 0;
  int64_t storedFiles = 0;
};

// What removeMarked deleted: the bytes and files freed, and the blocks whose
// first-level folders may be left empty.
struct removedBlocks {
  int64_t bytes = 0;
  int64_t files = 0;
  std::vector<tarnblock::ID> removed;
};

// What a deferred collection covers; all zero when there is nothing.
struct deferredGCRange {
  int64_t length = 0;
  journalOrdinal earliest{};
  journalOrdinal latest{};
};

// An entry of the log, or the data of a block it puts, does not read whole:
// the flush stops before it, and the entries from it on wait.
class blockJournalEntryDamagedError : public base::ErrorBase {
 public:
  blockJournalEntryDamagedError(journalOrdinal o, base::Error cause) : ordinal(o), cause(std::move(cause)) {}
  // "block journal entry %v does not read whole: %v".
  std::string Message() const override;
  const base::Error* Cause() const override { return &cause; }

  journalOrdinal ordinal;
  base::Error cause;
};

// What a restart finds in the block journal past the last barrier.
struct blockTailScan {
  journalLayout log;
  journalLayout gc;
  // The first entry past the covered ones that does not read whole (or the
  // log's end, when only leftovers lie past it); everything from it on goes.
  std::optional<journalOrdinal> tornAt;
  // The same for the deferred-deletion log, whose entries hold no data and
  // go from the first that does not read, covered or not.
  std::optional<journalOrdinal> gcTornAt;
  // The tail's markers that read whole: their revisions by ordinal.
  std::map<journalOrdinal, tarnmd::Revision> markers;
  // Blocks that a kept entry names and whose reference record lacks the
  // entry's reference or does not read: mended from the entries.
  std::set<tarnblock::ID> refsToMend;
  // A covered entry that is missing, which only damage explains.
  std::optional<journalOrdinal> coveredMissing;
};

// One entry of a flush batch as read from disk (block_journal_flush.cpp).
struct blockEntryRead;

// What a repair cut.
struct blockTailCut {
  // Entries the log held (by its ordinal files) that were cut, and record
  // files past its end that were removed.
  uint64_t held = 0;
  uint64_t leftovers = 0;
  // The blocks whose data went with the cut.
  std::set<tarnblock::ID> blocks;
  // Whether anything on disk changed.
  bool changed = false;
};

// Where the two logs end: their latest ordinals (0 for an empty one) and the
// ordinal the next entry of the operation log gets.
struct blockLogEnds {
  uint64_t latest = 0;
  uint64_t gcLatest = 0;
  uint64_t next = 1;
};

// What clearDeferredGCRange leaves.
struct deferredGCClearResult {
  bool clearedJournal = false;
  blockAggregateInfo aggregateInfo;
};

class blockJournal {
 public:
  blockJournal(const blockJournal&) = delete;
  blockJournal& operator=(const blockJournal&) = delete;

  // True when the data was stored by this call.
  base::Result<bool> putData(const base::Context& ctx, const tarnblock::ID& id, const tarnblock::Context& context,
                             const base::Bytes& buf, const tarncrypto::BlockCryptKeyServerHalf& serverHalf);
  // putData for several blocks whose caller ran validateBlockPut (a regular
  // put) on each before taking the journal lock, with one answer per put. Their
  // files, the counts and their entries are flushed as one batch, the
  // entries' latest ordinal lasting only after the rest: a crash keeps each
  // batch's entries all or none. A put the store refuses fails alone; a
  // block put twice starts a batch of its own at its second put, whose
  // record the first must have written; a failed write fails every put it
  // carried and the puts after it. Batches hold kMaxPutsPerBatch puts at
  // most.
  std::vector<base::Result<bool>> putValidatedBlocks(const base::Context& ctx, std::span<const blockPut> puts);
  // Writes the data of a block that the journal does not hold ahead of its
  // put, with no lock of the journal's own taken: the caller keeps the
  // journal from changing its folders meanwhile (a reader's share of its
  // lock), and several callers write at once. True when the data was
  // written, for the put's dataWritten.
  base::Result<bool> writeNewData(const tarnblock::ID& id, std::span<const uint8_t> buf) const {
    removals_.waitFor(id);
    return s_.writeNewData(id, buf);
  }
  // What writeNewData wrote for a put whose batch failed goes, unless a put
  // of the same block went in since.
  base::Error removeUnrecordedData(const tarnblock::ID& id) {
    removals_.waitFor(id);
    return s_.removeUnrecordedData(id);
  }
  base::Error addReference(const base::Context& ctx, const tarnblock::ID& id, const tarnblock::Context& context);
  base::Error markMDRevision(const base::Context& ctx, tarnmd::Revision rev, bool isPendingLocalSquash);

  // The reads of a block wait for its removal, which deletes its files one
  // by one.
  base::Result<bool> isUnflushed(const tarnblock::ID& id) const {
    removals_.waitFor(id);
    return s_.isUnflushed(id);
  }
  // blockNonExistentError for a block the store does not hold.
  base::Result<blockData> getData(const tarnblock::ID& id) const {
    removals_.waitFor(id);
    return s_.getData(id);
  }
  // getData with the bytes not yet checked against the ID.
  base::Result<blockData> readData(const tarnblock::ID& id) const {
    removals_.waitFor(id);
    return s_.readData(id);
  }
  // 0 for a block the store does not hold.
  base::Result<int64_t> getDataSize(const tarnblock::ID& id) const {
    removals_.waitFor(id);
    return s_.getDataSize(id);
  }
  // Deletes the block's files (it must have no references left) and gives
  // what it freed; the counts are the caller's.
  base::Result<std::pair<int64_t, int64_t>> remove(const base::Context& ctx, const tarnblock::ID& id);
  // remove for a block that holds no reference; nothing, and no change, for
  // one that holds one.
  base::Result<std::optional<std::pair<int64_t, int64_t>>> removeIfUnreferenced(const base::Context& ctx,
                                                                                const tarnblock::ID& id);
  // A collection in three steps, so that a sync's puts wait for none of its
  // file deletions. markForRemoval, under the writer lock, marks `ids`: until
  // their deletion ends, a put, a reference or a read of one waits for it.
  // removeMarked, with the journal lock released (the caller keeps other
  // collections and the flush's changes away), deletes the files of those
  // that hold no reference, as removeIfUnreferenced does, and ends every
  // mark, done or not. A crash on the way leaves blocks that read as
  // unreferenced, which the deferred-collection entries name until
  // clearDeferredGCRange. removeEmptyFirstLevels, under the writer lock,
  // takes the first-level folders that the deletions left empty.
  void markForRemoval(std::span<const tarnblock::ID> ids) { removals_.mark(ids); }
  base::Result<removedBlocks> removeMarked(std::span<const tarnblock::ID> ids);
  base::Error removeEmptyFirstLevels(std::span<const tarnblock::ID> removed);
  // Callers waiting for a block's removal, for tests.
  size_t removalWaitersForTest() const { return removals_.waitingForTest(); }

  uint64_t length() const;
  // The latest ordinal plus one; for an emptied log, the last it had plus
  // one; 1 for a new one.
  base::Result<journalOrdinal> next() const;
  // The latest ordinal plus one; 0 when the log is empty.
  base::Result<uint64_t> end() const;
  // Where a flush must stop: before the first live put or addition after
  // the latest live revision marker, since the revision that will name those
  // blocks is not journaled yet (and never will be, once its writer failed
  // or died); end() when there is none, 0 when nothing may go.
  base::Result<uint64_t> flushableEnd();
  base::Result<blockJournalEntry> readJournalEntry(journalOrdinal o) const { return j_.readJournalEntry(o); }
  base::Result<journalOrdinal> appendJournalEntry(const base::Context& ctx, const blockJournalEntry& entry);

  // Cancels the puts and additions of `ids` and the markers down to that of
  // `rev`; the bytes of the cancelled puts.
  base::Result<int64_t> ignoreBlocksAndMDRevMarkers(const base::Context& ctx, const std::vector<tarnblock::ID>& ids,
                                                    tarnmd::Revision rev);
  base::Error markLatestRevMarkerAsLocalSquash();
  // Drops the blocks of `ids` that only entries after the latest revision
  // marker hold, as a revision that was never journaled leaves them: their
  // entries are cancelled and their files deleted at once, one block after
  // the other. A block that an earlier entry names too is kept. On an error,
  // with what was dropped before it.
  base::Result<droppedBlocks> dropUnmarkedBlocks(const base::Context& ctx, const std::set<tarnblock::ID>& ids);
  // Drops every block that only entries after the latest revision marker
  // hold, as a writer that died before journaling its revision leaves them.
  base::Result<droppedBlocks> dropUnjournaledTail(const base::Context& ctx);
  // The latest live revision marker, at its ordinal; nothing when there is
  // none.
  base::Result<std::optional<std::pair<journalOrdinal, blockJournalEntry>>> latestMarker() const;
  // Cancels the entry at `o`: it then flushes as nothing.
  base::Error cancelEntry(journalOrdinal o);

  // Flushing and collection.
  base::Result<std::pair<blockEntriesToFlush, tarnmd::Revision>> getNextEntriesToFlush(const base::Context& ctx,
                                                                                       journalOrdinal end,
                                                                                       uint64_t maxToFlush);
  // getNextEntriesToFlush with the puts' bytes not yet checked against their
  // IDs, for a caller that checks them once it holds no lock.
  base::Result<uncheckedEntriesToFlush> readNextEntriesToFlush(const base::Context& ctx, journalOrdinal end,
                                                               uint64_t maxToFlush);
  base::Result<int64_t> removeFlushedEntries(const base::Context& ctx, const blockEntriesToFlush& entries,
                                             const tlf::ID& tlfID, Reporter& reporter);
  base::Result<int64_t> removeFlushedEntry(const base::Context& ctx, journalOrdinal o, const blockJournalEntry& e);
  // Removes flushed entries from the head of the log, `first` on, as many as
  // one batch of files carries: each block's record is written once and the
  // counts, the deferred-collection entries and "EARLIEST" once for all of
  // them. A block touched again starts the next batch, whose record this one
  // must have written; kMaxPutsPerBatch entries at most, and at least one.
  // With `leftRecords`, the log's record files go there for the caller to
  // remove, as the disk journal's removeThrough says; so for
  // clearDeferredGCRange.
  base::Result<removedFlushedEntries> removeFlushedBatch(const base::Context& ctx, journalOrdinal first,
                                                         std::span<const blockJournalEntry> entries,
                                                         std::vector<std::string>* leftRecords = nullptr);
  base::Result<deferredGCRange> getDeferredGCRange() const;
  // The blocks the deferred-collection entries [earliest, latest] name, in
  // order; an error unless `earliest` is the log's first.
  base::Result<std::vector<tarnblock::ID>> deferredGCBlocks(journalOrdinal earliest, journalOrdinal latest) const;
  // removeIfUnreferenced for each of deferredGCBlocks: the bytes and files
  // freed.
  base::Result<std::pair<int64_t, int64_t>> doGC(const base::Context& ctx, journalOrdinal earliest,
                                                 journalOrdinal latest);
  base::Result<deferredGCClearResult> clearDeferredGCRange(const base::Context& ctx, int64_t removedBytes,
                                                           int64_t removedFiles, journalOrdinal earliest,
                                                           journalOrdinal latest,
                                                           std::vector<std::string>* leftRecords = nullptr);

  // Repair after a power loss (on a journal made `lenient`). scanTail reads
  // every entry past `covered` (the latest ordinal the last barrier covered)
  // and the deferred-deletion log, and changes nothing; repairTail cuts the
  // log from `cutFrom` (at or before the scan's tornAt; none keeps it) and
  // the deferred-deletion log from its tornAt, mends the reference records,
  // removes block files that nothing names, and counts the store again.
  // `tailStart` is the first ordinal written after the barrier (0: not
  // known). After a stop that was not clean, `unclean` walks the store even
  // with nothing to cut: a reference record may hold a reference whose
  // entry a crash or a power loss kept from the log.
  base::Result<blockTailScan> scanTail(uint64_t covered, uint64_t coveredGC, uint64_t tailStart = 0) const;
  base::Result<blockTailCut> repairTail(const base::Context& ctx, const blockTailScan& scan,
                                        std::optional<journalOrdinal> cutFrom, bool unclean = false);
  base::Result<blockLogEnds> logEnds() const;
  // No later entry gets an ordinal below `o`.
  void raiseNextTo(journalOrdinal o) { minNext_ = std::max(minNext_, o); }
  // The log's first ordinal: its earliest entry's, or next() when empty.
  base::Result<journalOrdinal> firstUnflushed() const;

  const blockAggregateInfo& aggregateInfo() const { return aggregateInfo_; }
  // "block_journal", "gc_block_journal", "blocks", "block_aggregate_info".
  std::vector<std::string> blockJournalFiles() const;
  const std::string& dir() const { return dir_; }

  friend base::Result<std::unique_ptr<blockJournal>> makeBlockJournal(const base::Context& ctx,
                                                                      std::shared_ptr<const tarncodec::Codec> codec,
                                                                      std::string dir,
                                                                      std::shared_ptr<logger::Logger> log,
                                                                      bool lenient);

 private:
  blockJournal(std::shared_ptr<const tarncodec::Codec> codec, std::string dir, std::shared_ptr<logger::Logger> log,
               diskJournal<blockJournalEntry> j, diskJournal<blockJournalEntry> deferredGC);

  // The two reads of a batch: each put's bytes checked against its ID as
  // read, or, given `uncheckedBytes`, left there unchecked.
  base::Result<std::pair<blockEntriesToFlush, tarnmd::Revision>> readEntriesToFlush(
      const base::Context& ctx, journalOrdinal end, uint64_t maxToFlush, std::vector<base::Bytes>* uncheckedBytes);
  // The first ordinal of a batch that ends at `end`, when the log holds that.
  base::Result<uint64_t> checkFlushEnd(journalOrdinal earliest, journalOrdinal end) const;
  // Reads the entry at `o`, with a put's data: hashed against its ID when
  // `checkBytes`, else as read.
  base::Result<blockEntryRead> readFlushEntry(journalOrdinal o, bool checkBytes) const;

  // The puts from results.size() on, up to the second put of a block or
  // kMaxPutsPerBatch of them, in one batch; appends their answers.
  void putBatch(const base::Context& ctx, std::span<const blockPut> puts, std::vector<base::Result<bool>>& results);
  // With `batch`, the counts' file goes into it instead of being written;
  // `folderThere`: the caller knows the journal's folder exists.
  base::Error changeCounts(int64_t deltaStoredBytes, int64_t deltaStoredFiles, int64_t deltaUnflushedBytes,
                           ioutil::FileBatch* batch = nullptr, bool folderThere = false);
  // For a batch of puts that stored `files` in new block directories.
  base::Error accumulateBlock(int64_t bytes, int64_t files, ioutil::FileBatch& batch);
  base::Error flushBlock(int64_t bytes, ioutil::FileBatch* batch = nullptr);
  base::Error unstoreBlocks(int64_t bytes, int64_t files);
  // unstoreBlocks without writing the count file, for a journal that removes it.
  void unstoreBlocksInMemory(int64_t bytes, int64_t files);
  // What the block adds to the unflushed count: its data's size until it is
  // flushed, then nothing.
  base::Result<int64_t> unflushedDataSize(const tarnblock::ID& id) const;
  // A tail entry that reads whole: decodes, and a put's data and key half
  // read back and match its ID. Notes markers and references to mend.
  base::Error checkTailEntry(journalOrdinal o, blockTailScan& scan) const;
  // The store walked after a cut: references of cut entries dropped,
  // missing ones mended, unnamed blocks removed, the counts made again.
  struct keptEntries;
  // The entries a repair keeps: [first, end) of the operation log and
  // [gcFirst, gcEnd) of the deferred-deletion log.
  struct blockKeptRange {
    uint64_t first = 0;
    uint64_t end = 0;
    uint64_t gcFirst = 0;
    uint64_t gcEnd = 0;
  };
  // Whether keeping `range` changes anything on disk.
  bool tailNeedsRepair(const blockTailScan& scan, const blockKeptRange& range, bool unclean) const;
  keptEntries readKept(const blockKeptRange& range) const;
  // Counts the operation log's records from `end` on into `cut`, with the
  // blocks only their puts named.
  void countCut(const blockTailScan& scan, uint64_t end, const keptEntries& kept, blockTailCut& cut) const;
  // The store and the counts of a journal that a repair left empty.
  base::Error clearEmptied();
  // The directories of the blocks the kept entries name.
  base::Result<std::map<std::string, tarnblock::ID>> keptBlockDirs(const keptEntries& kept) const;
  // The block a store directory holds, by the kept entries or its ID file;
  // none when neither names one there.
  std::optional<tarnblock::ID> blockOfDir(const std::string& dir,
                                          const std::map<std::string, tarnblock::ID>& known) const;
  // Stores the kept entries' references that `info` lacks and moves the
  // tags of those it holds up to their latest entry; whether it changed.
  bool mendKeptRefs(const base::Context& ctx, const tarnblock::ID& id, const keptEntries& kept,
                    blockJournalInfo& info) const;
  base::Error repairStore(const base::Context& ctx, const keptEntries& kept, const blockTailScan& scan,
                          std::optional<journalOrdinal> cutFrom, const std::set<uint64_t>& dropTags,
                          blockTailCut& cut);
  // One block of dropUnmarkedBlocks, with its entries; adds what it freed.
  // A block that an earlier entry names keeps its data and its counts.
  base::Error dropBlock(const base::Context& ctx, const tarnblock::ID& id,
                        std::vector<std::pair<journalOrdinal, blockJournalEntry>>& entries, bool keepData,
                        droppedBlocks& dropped);
  // Every rewrite of an entry goes here, since it may move flushableEnd.
  base::Error rewriteEntry(journalOrdinal o, const blockJournalEntry& entry);
  // Keeps flushableEnd's answer current as entries are appended or the log
  // empties.
  void noteAppended(journalOrdinal o, blockOpType op);
  void noteEmptied();

  std::shared_ptr<const tarncodec::Codec> codec_;
  std::string dir_;
  traceLogger log_;
  traceLogger deferLog_;
  diskJournal<blockJournalEntry> j_;
  diskJournal<blockJournalEntry> deferredGC_;
  blockDiskStore s_;
  blockAggregateInfo aggregateInfo_;
  // No entry gets an ordinal below it: raised by a repair to what the
  // journal's records name.
  journalOrdinal minNext_{1};
  // The count file did not decode when a lenient open read it.
  bool countsTorn_ = false;
  // What flushableEnd last found: the first waiting entry, or none; unknown
  // (and read from the log again) after an entry was rewritten.
  std::optional<std::optional<uint64_t>> waitingFrom_;
  ownPutBytes ownPuts_;
  blockRemovals removals_;
};

// A log's earliest and latest ordinals; nothing when it is empty.
base::Result<std::optional<std::pair<journalOrdinal, journalOrdinal>>> ordinalRange(
    const internal::diskJournalBase& j);

std::string blockJournalDir(const std::string& dir);
std::string deferredGCBlockJournalDir(const std::string& dir);
std::string blockJournalStoreDir(const std::string& dir);
std::string aggregateInfoPath(const std::string& dir);

// Reads what is on disk, creating nothing; a missing count file is all zero.
// `lenient` opens what a power loss may have torn, for repairTail: an ordinal
// file or a count file that does not decode is taken as missing.
base::Result<std::unique_ptr<blockJournal>> makeBlockJournal(const base::Context& ctx,
                                                             std::shared_ptr<const tarncodec::Codec> codec,
                                                             std::string dir, std::shared_ptr<logger::Logger> log,
                                                             bool lenient = false);

// Sends a batch to the block server: the puts, then the reference additions,
// then the other entries in order. Touches no journal state.
base::Error flushBlockEntries(const base::Context& ctx, const traceLogger& log, const traceLogger& deferLog,
                              BlockServer& bserv, BlockCache& bcache, Reporter& reporter, const tlf::ID& tlfID,
                              const oxbeam1::CanonicalTlfName& tlfName, const blockEntriesToFlush& entries);
base::Error flushNonBPSBlockJournalEntry(const base::Context& ctx, const traceLogger& log, BlockServer& bserv,
                                         const tlf::ID& tlfID, const blockJournalEntry& entry);

}  // namespace libtarn
