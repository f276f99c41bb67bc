// blockJournal: the block half of one folder journal. In the folder journal's
// directory it keeps every block this device wrote that the block server does
// not have yet ("blocks"), the ordered log of block operations
// ("block_journal"), the entries whose blocks may go once the metadata that
// stopped using them reached the server ("gc_block_journal"), and running
// counts of what it holds ("block_aggregate_info").
//
// No lock of its own: the folder journal calls every operation under its
// journal lock, except flushBlockEntries, which works on a batch already read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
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
#include "libtarn/storage/block_disk_store.h"
#include "libtarn/storage/disk_journal.h"
#include "libtarn/util/trace_logger.h"
#include "protocol/oxbeam1/identifiers.h"
#include "tarnblock/context.h"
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

// What dropping blocks cancelled and deleted.
struct droppedBlocks {
  int64_t unflushedBytes = 0;
  int64_t storedBytes = 0;
  int64_t storedFiles = 0;
};

// What a deferred collection covers; all zero when there is nothing.
struct deferredGCRange {
  int64_t length = 0;
  journalOrdinal earliest{};
  journalOrdinal latest{};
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
  // putData, for a caller that ran validateBlockPut (a regular put) on the
  // same arguments before taking the journal lock.
  base::Result<bool> putValidatedData(const base::Context& ctx, const tarnblock::ID& id,
                                      const tarnblock::Context& context, const base::Bytes& buf,
                                      const tarncrypto::BlockCryptKeyServerHalf& serverHalf);
  base::Error addReference(const base::Context& ctx, const tarnblock::ID& id, const tarnblock::Context& context);
  base::Error markMDRevision(const base::Context& ctx, tarnmd::Revision rev, bool isPendingLocalSquash);

  base::Result<bool> isUnflushed(const tarnblock::ID& id) const { return s_.isUnflushed(id); }
  // blockNonExistentError for a block the store does not hold.
  base::Result<blockData> getData(const tarnblock::ID& id) const { return s_.getData(id); }
  // 0 for a block the store does not hold.
  base::Result<int64_t> getDataSize(const tarnblock::ID& id) const { return s_.getDataSize(id); }
  // Deletes the block's files (it must have no references left) and gives
  // what it freed; the counts are the caller's.
  base::Result<std::pair<int64_t, int64_t>> remove(const base::Context& ctx, const tarnblock::ID& id);

  uint64_t length() const;
  base::Result<journalOrdinal> next() const;
  // The latest ordinal plus one; 0 when the log is empty.
  base::Result<uint64_t> end() const;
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

  // Flushing and collection.
  base::Result<std::pair<blockEntriesToFlush, tarnmd::Revision>> getNextEntriesToFlush(const base::Context& ctx,
                                                                                       journalOrdinal end,
                                                                                       uint64_t maxToFlush);
  base::Result<int64_t> removeFlushedEntries(const base::Context& ctx, const blockEntriesToFlush& entries,
                                             const tlf::ID& tlfID, Reporter& reporter);
  base::Result<int64_t> removeFlushedEntry(const base::Context& ctx, journalOrdinal o, const blockJournalEntry& e);
  base::Result<deferredGCRange> getDeferredGCRange() const;
  base::Result<std::pair<int64_t, int64_t>> doGC(const base::Context& ctx, journalOrdinal earliest,
                                                 journalOrdinal latest);
  base::Result<deferredGCClearResult> clearDeferredGCRange(const base::Context& ctx, int64_t removedBytes,
                                                           int64_t removedFiles, journalOrdinal earliest,
                                                           journalOrdinal latest);

  const blockAggregateInfo& aggregateInfo() const { return aggregateInfo_; }
  // "block_journal", "gc_block_journal", "blocks", "block_aggregate_info".
  std::vector<std::string> blockJournalFiles() const;
  const std::string& dir() const { return dir_; }

  friend base::Result<std::unique_ptr<blockJournal>> makeBlockJournal(const base::Context& ctx,
                                                                      std::shared_ptr<const tarncodec::Codec> codec,
                                                                      std::string dir,
                                                                      std::shared_ptr<logger::Logger> log);

 private:
  blockJournal(std::shared_ptr<const tarncodec::Codec> codec, std::string dir, std::shared_ptr<logger::Logger> log,
               diskJournal<blockJournalEntry> j, diskJournal<blockJournalEntry> deferredGC);

  // With `batch`, the counts' file goes into it instead of being written.
  base::Error changeCounts(int64_t deltaStoredBytes, int64_t deltaStoredFiles, int64_t deltaUnflushedBytes,
                           ioutil::FileBatch* batch = nullptr);
  base::Error accumulateBlock(int64_t bytes, int64_t files, ioutil::FileBatch* batch = nullptr);
  base::Error flushBlock(int64_t bytes, ioutil::FileBatch* batch = nullptr);
  base::Error unstoreBlocks(int64_t bytes, int64_t files);
  // What the block adds to the unflushed count: its data's size until it is
  // flushed, then nothing.
  base::Result<int64_t> unflushedDataSize(const tarnblock::ID& id) const;
  // One block of dropUnmarkedBlocks, with its entries; adds what it freed.
  base::Error dropBlock(const base::Context& ctx, const tarnblock::ID& id,
                        std::vector<std::pair<journalOrdinal, blockJournalEntry>>& entries, droppedBlocks& dropped);

  std::shared_ptr<const tarncodec::Codec> codec_;
  std::string dir_;
  traceLogger log_;
  traceLogger deferLog_;
  diskJournal<blockJournalEntry> j_;
  diskJournal<blockJournalEntry> deferredGC_;
  blockDiskStore s_;
  blockAggregateInfo aggregateInfo_;
};

// A log's earliest and latest ordinals; nothing when it is empty.
base::Result<std::optional<std::pair<journalOrdinal, journalOrdinal>>> ordinalRange(
    const internal::diskJournalBase& j);

std::string blockJournalDir(const std::string& dir);
std::string deferredGCBlockJournalDir(const std::string& dir);
std::string blockJournalStoreDir(const std::string& dir);
std::string aggregateInfoPath(const std::string& dir);

// Reads what is on disk, creating nothing; a missing count file is all zero.
base::Result<std::unique_ptr<blockJournal>> makeBlockJournal(const base::Context& ctx,
                                                             std::shared_ptr<const tarncodec::Codec> codec,
                                                             std::string dir, std::shared_ptr<logger::Logger> log);

// Sends a batch to the block server: the puts, then the reference additions,
// then the other entries in order. Touches no journal state.
base::Error flushBlockEntries(const base::Context& ctx, const traceLogger& log, const traceLogger& deferLog,
                              BlockServer& bserv, BlockCache& bcache, Reporter& reporter, const tlf::ID& tlfID,
                              const oxbeam1::CanonicalTlfName& tlfName, const blockEntriesToFlush& entries);
base::Error flushNonBPSBlockJournalEntry(const base::Context& ctx, const traceLogger& log, BlockServer& bserv,
                                         const tlf::ID& tlfID, const blockJournalEntry& entry);

}  // namespace libtarn
