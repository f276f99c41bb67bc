/*
 * Keeps an ordered log of block puts, reference additions and MD revision markers on disk, beside
 * the store that holds the blocks' data and a small file of byte and file counts. Puts run through
 * putValidatedBlocks into putBatch, which writes blocks, counts and log entries as one batch. A
 * marker releases the entries before it: flushableEnd stops the flush at the first put or addition
 * that no later marker covers, and caches that point in waitingFrom_. Entries are cancelled by
 * setting Ignore and rewriting them in place, and the counts are lowered in separate steps for
 * flushed and for deleted data.
 */
#include "libtarn/journal/block/block_journal.h"

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/format.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "logger/logger.h"
#include "tarncodec/helpers.h"

namespace libtarn {

namespace {

std::string Join(const std::string& dir, const char* name) { return dir + "/" + name; }

}  // namespace

// Both ends are inclusive. An empty log is an OK result that holds nullopt, so callers test for an
// error first and for an empty range second.
base::Result<std::optional<std::pair<journalOrdinal, journalOrdinal>>> ordinalRange(
    const internal::diskJournalBase& j) {
  return j.range();
}

namespace {

// Negative counts read from disk become 0; sums stop at the ends of the range.
int64_t adjustedCount(int64_t count, int64_t delta) {
  if (count < 0) count = 0;
  // The limit is tested by subtracting from the maximum, as adding first could overflow. A count
  // of max - 2 with delta 3 gives max; a count of 5 with delta -8 sums to -3 and gives 0.
  if (delta > 0 && count > std::numeric_limits<int64_t>::max() - delta) return std::numeric_limits<int64_t>::max();
  const int64_t sum = count + delta;
  return sum < 0 ? 0 : sum;
}

// Callers pass plain amounts and apply the sign themselves. A negative amount would turn a
// decrease into an increase, so it is fatal instead of an error to return.
void checkNonNegative(int64_t bytes, int64_t files) {
  if (bytes < 0) base::Fatal("bytes unexpectedly negative");
  if (files < 0) base::Fatal("files unexpectedly negative");
}

}  // namespace

std::string blockAggregateInfo::String() const {
  return base::Format("{StoredBytes:%d StoredFiles:%d UnflushedBytes:%d}", StoredBytes, StoredFiles, UnflushedBytes);
}

// These names are the layout on disk. With another name for the count file, for example,
// makeBlockJournal would find none and start from zero counts beside blocks that are still stored.
std::string blockJournalDir(const std::string& dir) { return Join(dir, "block_journal"); }
std::string deferredGCBlockJournalDir(const std::string& dir) { return Join(dir, "gc_block_journal"); }
std::string blockJournalStoreDir(const std::string& dir) { return Join(dir, "blocks"); }
std::string aggregateInfoPath(const std::string& dir) { return Join(dir, "block_aggregate_info"); }

// Members are initialized in the order of their declaration, so dir_ has to be declared before the
// store, whose path is built from it because dir is moved from by then, and log_ before deferLog_.
blockJournal::blockJournal(std::shared_ptr<const tarncodec::Codec> codec, std::string dir,
                           std::shared_ptr<logger::Logger> log, diskJournal<blockJournalEntry> j,
                           diskJournal<blockJournalEntry> deferredGC)
    : codec_(codec),
      dir_(std::move(dir)),
      log_(log),
      deferLog_(log_.CloneWithAddedDepth(1)),
      j_(std::move(j)),
      deferredGC_(std::move(deferredGC)),
      s_(codec, blockJournalStoreDir(dir_)) {}

// Opens both logs, then the counts; the first failure is returned before a journal exists. The
// lenient flag goes to both logs and also decides whether an undecodable count file is an error.
base::Result<std::unique_ptr<blockJournal>> makeBlockJournal(const base::Context& ctx,
                                                             std::shared_ptr<const tarncodec::Codec> codec,
                                                             std::string dir, std::shared_ptr<logger::Logger> log,
                                                             bool lenient) {
  TARN_ASSIGN_OR_RETURN(diskJournal<blockJournalEntry> j,
                        makeDiskJournal<blockJournalEntry>(codec, blockJournalDir(dir), lenient));
  TARN_ASSIGN_OR_RETURN(diskJournal<blockJournalEntry> gc,
                        makeDiskJournal<blockJournalEntry>(codec, deferredGCBlockJournalDir(dir), lenient));
  blockAggregateInfo info;
  bool countsTorn = false;
  if (base::Error err = tarncodec::DeserializeFromFile(*codec, aggregateInfoPath(dir), &info)) {
    // A count file that reads but does not decode is counted again.
    countsTorn = !ioutil::IsNotExist(err);
    // A missing file is no error: the counts start at zero and countsTorn_ stays false. Any other
    // failure is returned, unless the caller is lenient and the file can still be read; then the
    // journal opens with zero counts and countsTorn_ set.
    if (countsTorn && (!lenient || ioutil::ReadFile(aggregateInfoPath(dir)).error())) return err;
    info = blockAggregateInfo{};
  }
  std::unique_ptr<blockJournal> journal(
      new blockJournal(std::move(codec), std::move(dir), std::move(log), std::move(j), std::move(gc)));
  journal->aggregateInfo_ = std::move(info);
  journal->countsTorn_ = countsTorn;
  return journal;
}

std::vector<std::string> blockJournal::blockJournalFiles() const {
  return {blockJournalDir(dir_), deferredGCBlockJournalDir(dir_), blockJournalStoreDir(dir_),
          aggregateInfoPath(dir_)};
}

// The counts in memory change first and keep the change even if writing them fails. Without a
// batch the file is written at once; with one it is only added, and reaches the disk when the
// caller flushes the batch.
base::Error blockJournal::changeCounts(int64_t deltaStoredBytes, int64_t deltaStoredFiles,
                                       int64_t deltaUnflushedBytes, ioutil::FileBatch* batch, bool folderThere) {
  // Counts that stay are not written again.
  if (deltaStoredBytes == 0 && deltaStoredFiles == 0 && deltaUnflushedBytes == 0) return {};
  aggregateInfo_.StoredBytes = adjustedCount(aggregateInfo_.StoredBytes, deltaStoredBytes);
  aggregateInfo_.StoredFiles = adjustedCount(aggregateInfo_.StoredFiles, deltaStoredFiles);
  aggregateInfo_.UnflushedBytes = adjustedCount(aggregateInfo_.UnflushedBytes, deltaUnflushedBytes);
  if (batch == nullptr) return tarncodec::SerializeToFile(*codec_, aggregateInfo_, aggregateInfoPath(dir_));
  // The count file lies directly in dir_, so the folder must exist by the time the batch is
  // flushed. Callers that know it does pass folderThere and spare the call.
  if (!folderThere) TARN_RETURN_IF_ERROR(ioutil::MkdirAll(dir_, 0700));
  TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec_->Encode(aggregateInfo_));
  batch->AddNew(aggregateInfoPath(dir_), std::move(encoded), 0600);
  return {};
}

// New data is stored and unflushed at once: a new block of 100 bytes adds 100 to both StoredBytes
// and UnflushedBytes, and kFilesPerStoredBlock to StoredFiles.
base::Error blockJournal::accumulateBlock(int64_t bytes, int64_t files, ioutil::FileBatch& batch) {
  checkNonNegative(bytes, files);
  // The new blocks' directories lie in the journal's folder.
  return changeCounts(bytes, files, bytes, &batch, true);
}

// Lowers UnflushedBytes alone, since flushed data stays in the store until it is deleted and
// unstoreBlocks is called for it.
base::Error blockJournal::flushBlock(int64_t bytes, ioutil::FileBatch* batch) {
  checkNonNegative(bytes, 0);
  return changeCounts(0, 0, -bytes, batch);
}

// Leaves UnflushedBytes as it is. A caller that deletes data which was still unflushed also has to
// call flushBlock, as dropBlock does.
base::Error blockJournal::unstoreBlocks(int64_t bytes, int64_t files) {
  checkNonNegative(bytes, files);
  return changeCounts(-bytes, -files, 0);
}

// Writes nothing: the file keeps the older counts until a later changeCounts with a nonzero delta
// writes them all.
void blockJournal::unstoreBlocksInMemory(int64_t bytes, int64_t files) {
  checkNonNegative(bytes, files);
  aggregateInfo_.StoredBytes = adjustedCount(aggregateInfo_.StoredBytes, -bytes);
  aggregateInfo_.StoredFiles = adjustedCount(aggregateInfo_.StoredFiles, -files);
}

// A range of 5 to 9 gives 5, with ignored entries included. A range that can't be read also gives
// 0, so 0 does not prove that the log is empty.
uint64_t blockJournal::length() const {
  base::Result<std::optional<std::pair<journalOrdinal, journalOrdinal>>> range = ordinalRange(j_);
  if (!range.ok() || !*range) return 0;
  return Number((*range)->second) - Number((*range)->first) + 1;
}

// The ordinal that the next entry gets. A log of 3 to 7 gives 8. An emptied log whose last ordinal
// was 7 gives 8 too, or 12 if minNext_ is 12. With no ordinal on disk n is 0, and the result is at
// least 1.
base::Result<journalOrdinal> blockJournal::next() const {
  TARN_ASSIGN_OR_RETURN(auto range, ordinalRange(j_));
  // An emptied log goes on after the last ordinal it had, so that an
  // ordinal names one entry while the folder journal lives: a revision
  // whose marker was flushed is told from one whose marker a power loss
  // tore by its marker's ordinal alone.
  if (range) {
    if (range->second == maxJournalOrdinal) return base::NewError("The block journal is full");
    return journalOrdinal{Number(range->second) + 1};
  }
  const std::optional<journalOrdinal> last = j_.earliestOnDisk();
  const uint64_t n = last ? Number(*last) : 0;
  // Tested before n + 1 is formed, so that no ordinal past the maximum is handed out.
  if (n == Number(maxJournalOrdinal)) return base::NewError("The block journal is full");
  return journalOrdinal{std::max(n + 1, Number(minNext_))};
}

// An exclusive bound: a log of 3 to 7 gives 8. An empty log gives 0, not the ordinal that next()
// would hand out, so callers can take 0 to mean that there is nothing to go through.
base::Result<uint64_t> blockJournal::end() const {
  TARN_ASSIGN_OR_RETURN(auto range, ordinalRange(j_));
  if (!range) return uint64_t{0};
  if (range->second == maxJournalOrdinal) return base::NewError("The block journal is full");
  return Number(range->second) + 1;
}

base::Result<journalOrdinal> blockJournal::appendJournalEntry(const base::Context& ctx,
                                                              const blockJournalEntry& entry) {
  TARN_ASSIGN_OR_RETURN(journalOrdinal next, this->next());
  base::Result<journalOrdinal> o = j_.appendJournalEntry(next, entry);
  if (o.ok()) {
    noteAppended(*o, entry.Op);
  } else {
    // After a failed append the log may or may not hold the entry, so the cached point is
    // forgotten and flushableEnd walks the log again.
    waitingFrom_.reset();
  }
  return o;
}

// waitingFrom_ has two levels: outer empty means unknown, inner empty means that nothing waits,
// and a number is the first put or addition after the latest marker. Puts at 4 and 5 leave it at
// 4, a marker at 6 clears it, and a put at 7 sets it to 7.
void blockJournal::noteAppended(journalOrdinal o, blockOpType op) {
  // An unknown point stays unknown: this entry alone does not tell whether an earlier one already
  // waits.
  if (!waitingFrom_) return;
  if (op == blockOpType::mdRevMarkerOp) {
    *waitingFrom_ = std::nullopt;
  } else if ((op == blockOpType::blockPutOp || op == blockOpType::addRefOp) && !*waitingFrom_) {
    *waitingFrom_ = Number(o);
  }
}

// Sets the inner level to empty, which says that nothing waits. Plain assignment of nullopt would
// empty the outer level and say that the answer is unknown.
void blockJournal::noteEmptied() { waitingFrom_.emplace(std::nullopt); }

base::Error blockJournal::rewriteEntry(journalOrdinal o, const blockJournalEntry& entry) {
  // The rewrite may cancel the marker or the put that the cached point rests on. It is forgotten
  // before the write, so this holds whether or not the write succeeds.
  waitingFrom_.reset();
  return j_.writeJournalEntry(o, entry);
}

// Cancelling twice is harmless, as the second call finds Ignore set and writes nothing. Counts and
// the store's references are left to the caller.
base::Error blockJournal::cancelEntry(journalOrdinal o) {
  TARN_ASSIGN_OR_RETURN(blockJournalEntry entry, j_.readJournalEntry(o));
  if (entry.Ignore) return {};
  entry.Ignore = true;
  return rewriteEntry(o, entry);
}

// The exclusive end of what may be flushed. In a log of 3 to 9 with its latest marker at 6 and
// puts at 7 and 8, the result is 7, so 3 to 6 may go. If the first entry itself waits the result
// is 0, as for an empty log; if nothing waits it is end().
base::Result<uint64_t> blockJournal::flushableEnd() {
  TARN_ASSIGN_OR_RETURN(auto range, ordinalRange(j_));
  if (!range) return uint64_t{0};
  if (!waitingFrom_) {
    std::optional<uint64_t> waiting;
    // The test compares before it decrements, so the body sees the last ordinal down to the first,
    // both included, and the unsigned counter can't wrap below a first ordinal of 0. The other
    // backward walks use the same form.
    for (uint64_t i = Number(range->second) + 1; i-- > Number(range->first);) {
      base::Result<blockJournalEntry> read = j_.readJournalEntry(journalOrdinal{i});
      // A damaged entry stops the flush where it is: what lies past it
      // waits anyway.
      if (!read.ok() && !ioutil::IsTransient(read.error())) break;
      // Only a transient error can be left here. It returns before waitingFrom_ is set, so a
      // passing failure is not cached and the next call tries again.
      TARN_ASSIGN_OR_RETURN(blockJournalEntry entry, std::move(read));
      if (entry.Ignore) continue;
      if (entry.Op == blockOpType::mdRevMarkerOp) break;
      // The walk runs backwards, so each earlier put or addition overwrites the later one, and the
      // first after the marker is what remains.
      if (entry.Op == blockOpType::blockPutOp || entry.Op == blockOpType::addRefOp) waiting = i;
    }
    // An empty result is stored too: it fills the outer level and so records that the walk was
    // made and found nothing waiting.
    waitingFrom_ = waiting;
  }
  if (*waitingFrom_) return **waitingFrom_ == Number(range->first) ? uint64_t{0} : **waitingFrom_;
  return end();
}

// Cancelled markers are passed over, and a log without a live one gives an empty result. Unlike in
// flushableEnd, an entry that can't be read fails the whole search.
base::Result<std::optional<std::pair<journalOrdinal, blockJournalEntry>>> blockJournal::latestMarker() const {
  using found = std::optional<std::pair<journalOrdinal, blockJournalEntry>>;
  TARN_ASSIGN_OR_RETURN(auto range, ordinalRange(j_));
  if (!range) return found();
  for (uint64_t i = Number(range->second) + 1; i-- > Number(range->first);) {
    TARN_ASSIGN_OR_RETURN(blockJournalEntry entry, j_.readJournalEntry(journalOrdinal{i}));
    if (entry.Op == blockOpType::mdRevMarkerOp && !entry.Ignore) return found(std::make_pair(journalOrdinal{i}, entry));
  }
  return found();
}

base::Result<bool> blockJournal::putData(const base::Context& ctx, const tarnblock::ID& id,
                                         const tarnblock::Context& context, const base::Bytes& buf,
                                         const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  if (base::Error err = validateBlockPut(true, id, context, buf.span())) {
    deferLog_->CDebugf(ctx, "Put for block %s with context %v failed with %+v", id, context, err);
    return err;
  }
  // The put only points to buf and serverHalf, which is enough because the batch is finished
  // before this returns. There is one result for each put, so front() exists.
  const blockPut put{id, context, &buf, &serverHalf};
  return std::move(putValidatedBlocks(ctx, std::span<const blockPut>(&put, 1)).front());
}

// Expects puts that already passed validateBlockPut, and returns results in their order. Each
// putBatch call adds at least one result, so the loop ends. Puts of blocks A, B, A take two
// batches: A and B, then A again.
std::vector<base::Result<bool>> blockJournal::putValidatedBlocks(const base::Context& ctx,
                                                                 std::span<const blockPut> puts) {
  std::vector<base::Result<bool>> results;
  results.reserve(puts.size());
  while (results.size() < puts.size()) putBatch(ctx, puts, results);
  for (size_t i = 0; i < puts.size(); ++i) {
    if (results[i].ok()) continue;
    deferLog_->CDebugf(ctx, "Put for block %s with context %v failed with %+v", puts[i].id, puts[i].context,
                       results[i].error());
  }
  return results;
}

void blockJournal::putBatch(const base::Context& ctx, std::span<const blockPut> puts,
                            std::vector<base::Result<bool>>& results) {
  base::Result<journalOrdinal> first = next();
  if (!first.ok()) {
    // Without an ordinal none of the remaining puts can be logged, so they all fail here, which
    // also ends the caller's loop.
    results.resize(puts.size(), base::Result<bool>(first.error()));
    return;
  }
  ioutil::FileBatch batch;
  // The store reads a block's record from its file: a block's second put
  // waits for the batch that writes its first.
  std::set<tarnblock::ID> ids;
  std::vector<blockJournalEntry> entries;
  std::vector<size_t> carried;
  int64_t newBytes = 0;
  int64_t newBlocks = 0;
  for (size_t i = results.size(); i < puts.size() && carried.size() < kMaxPutsPerBatch && !ids.contains(puts[i].id);
       ++i) {
    const blockPut& put = puts[i];
    log_->CDebugf(ctx, "Putting %d bytes of data for block %s with context %v", put.buf->size(), put.id,
                  put.context);
    // Ordinals follow the entries, not the puts: if the first is 10 and the second of three puts
    // fails in the store, the others get 10 and 11, and the log has no gap.
    const journalOrdinal o{Number(*first) + entries.size()};
    // A deletion of the same block that is under way has to end first, or it could take away files
    // that this put relies on.
    removals_.waitFor(put.id);
    // The ordinal's string is the reference's tag. dropBlock passes the same string to remove just
    // the reference that this entry made.
    base::Result<bool> stored = s_.putValidated(true, put.id, put.context, *put.buf, *put.serverHalf, String(o), &batch,
                                                 put.dataWritten);
    if (stored.ok()) {
      // Data that the store already holds gets a log entry and a reference but is not counted
      // again.
      if (*stored) {
        newBytes += static_cast<int64_t>(put.buf->size());
        ++newBlocks;
      }
      ids.insert(put.id);
      carried.push_back(i);
      entries.push_back(blockJournalEntry{.Op = blockOpType::blockPutOp, .Contexts = {{put.id, {put.context}}}});
    }
    results.push_back(std::move(stored));
  }
  // The store refused each put tried here. Their errors are in results already, and the caller's
  // loop goes on with the rest.
  if (carried.empty()) return;
  // The blocks' files, the counts and the entries are flushed as one batch,
  // the entries' latest ordinal lasting only after the rest.
  const blockAggregateInfo counted = aggregateInfo_;
  base::Error err = accumulateBlock(newBytes, newBlocks * kFilesPerStoredBlock, batch);
  if (!err) err = j_.appendJournalEntries(*first, entries, &batch).error();
  if (!err) {
    // One call covers the batch: the first put sets the waiting point if none is set, and later
    // puts would not move it.
    noteAppended(*first, blockOpType::blockPutOp);
    for (size_t i : carried) {
      if (puts[i].hashed != nullptr) ownPuts_.remember(*puts[i].hashed, *puts[i].serverHalf);
    }
    return;
  }
  waitingFrom_.reset();
  // The log holds the entries after all when only a sync after "LATEST"
  // failed: the puts may not last, but their blocks stay counted, as the log
  // names them.
  const auto range = j_.range();
  // With a first ordinal of 10 and two entries, a log that ends at 11 holds them both: 11 + 1 >=
  // 10 + 2.
  if (range && Number(range->second) + 1 >= Number(*first) + entries.size()) {
    for (size_t i : carried) results[i] = err;
    // Fills in only the puts not yet tried; those that the store refused keep their own errors.
    results.resize(puts.size(), base::Result<bool>(err));
    return;
  }
  // Else puts that failed store nothing; the next change writes the counts
  // again. A new block's record that the batch installed names an entry that
  // no log holds, and would make the block's next put find it held and leave
  // it uncounted: it goes.
  aggregateInfo_ = counted;
  for (size_t i : carried) {
    // Still the store's answer, true for a new block, and read before the error replaces it below.
    // A block that was held before keeps its record, since earlier entries may name it.
    if (*results[i]) {
      if (base::Error removed = s_.removeRecord(puts[i].id)) {
        deferLog_->CDebugf(ctx, "Couldn't remove the record of block %s of a failed put: %+v", puts[i].id, removed);
      }
    }
    results[i] = err;
  }
  results.resize(puts.size(), base::Result<bool>(err));
}

// Adds no data, so no counts change. The ordinal is taken first because the store's reference
// carries it as a tag; appendJournalEntry asks next() again and gets the same one, as nothing is
// appended in between.
base::Error blockJournal::addReference(const base::Context& ctx, const tarnblock::ID& id,
                                       const tarnblock::Context& context) {
  log_->CDebugf(ctx, "Adding reference for block %s with context %v", id, context);
  auto add = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(journalOrdinal o, next());
    removals_.waitFor(id);
    TARN_RETURN_IF_ERROR(s_.addReference(id, context, String(o)));
    blockJournalEntry entry;
    entry.Op = blockOpType::addRefOp;
    entry.Contexts = {{id, {context}}};
    return appendJournalEntry(ctx, entry).error();
  };
  base::Error err = add();
  if (err) deferLog_->CDebugf(ctx, "Adding reference for block %s with context %v failed with %+v", id, context, err);
  return err;
}

// The marker is what lets the puts before it be flushed. With a put waiting at 4 and the marker
// appended at 5, flushableEnd moves from 4 to 6.
base::Error blockJournal::markMDRevision(const base::Context& ctx, tarnmd::Revision rev, bool isPendingLocalSquash) {
  log_->CDebugf(ctx, "Marking MD revision %d in the block journal", rev);
  blockJournalEntry entry;
  entry.Op = blockOpType::mdRevMarkerOp;
  entry.Revision = rev;
  entry.IsLocalSquash = isPendingLocalSquash;
  base::Error err = appendJournalEntry(ctx, entry).error();
  if (err) deferLog_->CDebugf(ctx, "Marking MD revision %d error: %+v", rev, err);
  return err;
}

// Gives 0 for a block whose data is not unflushed, so callers can pass the result straight to
// flushBlock without subtracting flushed data a second time.
base::Result<int64_t> blockJournal::unflushedDataSize(const tarnblock::ID& id) const {
  TARN_ASSIGN_OR_RETURN(bool unflushed, s_.isUnflushed(id));
  if (!unflushed) return int64_t{0};
  return s_.getDataSize(id);
}

namespace {

// What deleting a block's files freed, as the counts hold it.
std::pair<int64_t, int64_t> freedBy(int64_t size) {
  if (size > 0) return std::make_pair(size, kFilesPerStoredBlock);
  return std::make_pair(int64_t{0}, int64_t{0});
}

}  // namespace

// For callers that expect no references to be left: a block still referenced is an error here,
// while removeIfUnreferenced reports it as an empty result. Neither changes the counts; the
// returned bytes and files are for the caller to subtract.
base::Result<std::pair<int64_t, int64_t>> blockJournal::remove(const base::Context& ctx, const tarnblock::ID& id) {
  TARN_ASSIGN_OR_RETURN(auto removed, removeIfUnreferenced(ctx, id));
  if (!removed) return base::Errorf("Trying to remove data for referenced block %s", id.String());
  return *removed;
}

base::Result<std::optional<std::pair<int64_t, int64_t>>> blockJournal::removeIfUnreferenced(const base::Context& ctx,
                                                                                            const tarnblock::ID& id) {
  removals_.waitFor(id);
  TARN_ASSIGN_OR_RETURN(std::optional<int64_t> size, s_.removeIfUnreferenced(id));
  if (!size) return std::optional<std::pair<int64_t, int64_t>>();
  return std::optional(freedBy(*size));
}

// Does not call waitFor, as these ids are the ones that others wait for. Blocks still referenced
// are skipped, the counts are left to the caller, and the first-level directories stay until
// removeEmptyFirstLevels.
base::Result<removedBlocks> blockJournal::removeMarked(std::span<const tarnblock::ID> ids) {
  // Whatever happens, the puts and reads that wait for these go on: a block
  // whose deletion stopped part way reads as unreferenced, as after a crash.
  struct finishing {
    blockRemovals& removals;
    std::span<const tarnblock::ID> ids;
    // Runs on each way out, the early returns on errors included, and releases all the ids, also
    // those skipped or not reached.
    ~finishing() { removals.finish(ids); }
  } finish{removals_, ids};
  removedBlocks out;
  for (const tarnblock::ID& id : ids) {
    TARN_ASSIGN_OR_RETURN(std::optional<int64_t> size, s_.removeIfUnreferencedLeavingFirstLevel(id));
    if (!size) continue;
    const auto [bytes, files] = freedBy(*size);
    out.bytes += bytes;
    out.files += files;
    out.removed.push_back(id);
  }
  return out;
}

base::Error blockJournal::removeEmptyFirstLevels(std::span<const tarnblock::ID> removed) {
  for (const tarnblock::ID& id : removed) TARN_RETURN_IF_ERROR(s_.removeEmptyFirstLevel(id));
  return {};
}

// Cancels the puts and additions of ids throughout the log, and the markers from the latest back
// to the one for rev. With markers for 7, 8 and 9 and rev 8, those for 9 and 8 are cancelled and 7
// stays. If no marker has rev, all of them are cancelled. Returns the bytes taken off
// UnflushedBytes.
base::Result<int64_t> blockJournal::ignoreBlocksAndMDRevMarkers(const base::Context& ctx,
                                                               const std::vector<tarnblock::ID>& ids,
                                                               tarnmd::Revision rev) {
  const std::set<tarnblock::ID> idSet(ids.begin(), ids.end());
  TARN_ASSIGN_OR_RETURN(auto range, ordinalRange(j_));
  if (!range) return int64_t{0};
  int64_t ignoredBytes = 0;
  bool ignoredRev = false;
  // However many puts a block has, its data was counted once.
  std::set<tarnblock::ID> subtracted;
  for (uint64_t i = Number(range->second) + 1; i-- > Number(range->first);) {
    const journalOrdinal o{i};
    TARN_ASSIGN_OR_RETURN(blockJournalEntry entry, j_.readJournalEntry(o));
    switch (entry.Op) {
      case blockOpType::blockPutOp:
      case blockOpType::addRefOp: {
        if (entry.Ignore) break;
        TARN_ASSIGN_OR_RETURN(auto single, entry.getSingleContext());
        if (!idSet.contains(single.first)) break;
        entry.Ignore = true;
        TARN_RETURN_IF_ERROR(rewriteEntry(o, entry));
        // Only puts brought bytes into the counts, so a cancelled reference addition subtracts
        // nothing. A block of 100 bytes with two puts takes off 100, not 200.
        if (entry.Op == blockOpType::blockPutOp && subtracted.insert(single.first).second) {
          TARN_ASSIGN_OR_RETURN(int64_t size, unflushedDataSize(single.first));
          TARN_RETURN_IF_ERROR(flushBlock(size));
          ignoredBytes += size;
        }
        break;
      }
      case blockOpType::mdRevMarkerOp:
        // Leaves only the switch: older markers stay as they are, while the walk goes on to older
        // entries of the blocks.
        if (ignoredRev) break;
        entry.Ignore = true;
        TARN_RETURN_IF_ERROR(rewriteEntry(o, entry));
        if (entry.Revision == rev) ignoredRev = true;
        break;
      default:
        break;
    }
    // A block may have several entries (a put, a later put of the same data,
    // reference additions), so only a walk without blocks can stop early.
    if (idSet.empty() && ignoredRev) break;
  }
  return ignoredBytes;
}

// Cancels what the given blocks got after the latest live marker. With A put at 3, a marker at 4,
// A put again at 5 and B put at 6, entries 5 and 6 are cancelled; A keeps its data because of
// entry 3, and B's is deleted if no reference is left.
base::Result<droppedBlocks> blockJournal::dropUnmarkedBlocks(const base::Context& ctx,
                                                             const std::set<tarnblock::ID>& ids) {
  droppedBlocks dropped;
  TARN_ASSIGN_OR_RETURN(auto range, ordinalRange(j_));
  if (!range || ids.empty()) return dropped;
  // The puts and additions after the latest marker, by block; the blocks
  // that a marked put or addition names too, whose data stays; and those
  // that a removal or archive names, which stay whole.
  std::map<tarnblock::ID, std::vector<std::pair<journalOrdinal, blockJournalEntry>>> unmarked;
  std::set<tarnblock::ID> marked;
  std::set<tarnblock::ID> untouched;
  bool pastMarker = false;
  for (uint64_t i = Number(range->second) + 1; i-- > Number(range->first);) {
    const journalOrdinal o{i};
    TARN_ASSIGN_OR_RETURN(blockJournalEntry entry, j_.readJournalEntry(o));
    if (entry.Ignore) continue;
    if (entry.Op == blockOpType::mdRevMarkerOp) {
      pastMarker = true;
      continue;
    }
    const bool putOrAdd = entry.Op == blockOpType::blockPutOp || entry.Op == blockOpType::addRefOp;
    for (const auto& [id, contexts] : entry.Contexts) {
      if (!ids.contains(id)) continue;
      // Applies on both sides of the marker, and wins over the other two groups in the loop below.
      if (!putOrAdd) {
        untouched.insert(id);
      } else if (pastMarker) {
        marked.insert(id);
      } else {
        unmarked[id].emplace_back(o, entry);
      }
    }
  }
  // What was dropped before an error is reported with it.
  base::Error err = [&]() -> base::Error {
    for (auto& [id, entries] : unmarked) {
      if (untouched.contains(id)) continue;
      TARN_RETURN_IF_ERROR(dropBlock(ctx, id, entries, marked.contains(id), dropped));
    }
    return {};
  }();
  // The result can carry a value and an error together. Callers need the value in both cases, as
  // the counts in memory have already changed by it.
  return base::Result<droppedBlocks>(dropped, std::move(err));
}

base::Error blockJournal::dropBlock(const base::Context& ctx, const tarnblock::ID& id,
                                    std::vector<std::pair<journalOrdinal, blockJournalEntry>>& entries, bool keepData,
                                    droppedBlocks& dropped) {
  log_->CDebugf(ctx, "Dropping block %s of a revision never journaled", id);
  // Read before the references are removed, while the store can still tell whether the block is
  // unflushed and how large it is.
  TARN_ASSIGN_OR_RETURN(int64_t unflushed, unflushedDataSize(id));
  // Cancelled before its files go, so that no flush looks for them.
  bool put = false;
  for (auto& [o, entry] : entries) {
    entry.Ignore = true;
    TARN_RETURN_IF_ERROR(rewriteEntry(o, entry));
    // Removes the reference tagged with this entry's ordinal; those made by other entries keep
    // their own tags and stay.
    TARN_RETURN_IF_ERROR(s_.removeReferences(id, entry.Contexts.at(id), String(o)).error());
    put = put || entry.Op == blockOpType::blockPutOp;
  }
  // An earlier entry still puts or names it: only the later ones go.
  if (keepData) return {};
  // However many puts it has, the block's data counted once as unflushed;
  // counted as the counts in memory change, even if writing them fails.
  if (put) {
    dropped.unflushedBytes += unflushed;
    TARN_RETURN_IF_ERROR(flushBlock(unflushed));
  }
  TARN_ASSIGN_OR_RETURN(auto removed, removeIfUnreferenced(ctx, id));
  // Something else still references the block, so its files and the stored counts stay.
  if (!removed) return {};
  dropped.storedBytes += removed->first;
  dropped.storedFiles += removed->second;
  return unstoreBlocks(removed->first, removed->second);
}

// The tail is what follows the latest live marker, or the whole log if there is none. This walk
// only gathers the block ids; dropUnmarkedBlocks walks again, past the marker too, to see which of
// them earlier entries still need.
base::Result<droppedBlocks> blockJournal::dropUnjournaledTail(const base::Context& ctx) {
  std::set<tarnblock::ID> ids;
  TARN_ASSIGN_OR_RETURN(auto range, ordinalRange(j_));
  if (!range) return droppedBlocks{};
  for (uint64_t i = Number(range->second) + 1; i-- > Number(range->first);) {
    TARN_ASSIGN_OR_RETURN(blockJournalEntry entry, j_.readJournalEntry(journalOrdinal{i}));
    if (entry.Ignore) continue;
    // Entries before a live marker belong to a marked revision, so their blocks are not gathered.
    if (entry.Op == blockOpType::mdRevMarkerOp) break;
    if (entry.Op != blockOpType::blockPutOp && entry.Op != blockOpType::addRefOp) continue;
    for (const auto& [id, contexts] : entry.Contexts) ids.insert(id);
  }
  return dropUnmarkedBlocks(ctx, ids);
}

// An empty log is a success with nothing to do, but a log with entries and no live marker is an
// error. Only the latest live marker is changed, and it keeps its ordinal and revision.
base::Error blockJournal::markLatestRevMarkerAsLocalSquash() {
  TARN_ASSIGN_OR_RETURN(auto range, ordinalRange(j_));
  if (!range) return {};
  for (uint64_t i = Number(range->second) + 1; i-- > Number(range->first);) {
    const journalOrdinal o{i};
    TARN_ASSIGN_OR_RETURN(blockJournalEntry entry, j_.readJournalEntry(o));
    if (entry.Op != blockOpType::mdRevMarkerOp || entry.Ignore) continue;
    entry.IsLocalSquash = true;
    return rewriteEntry(o, entry);
  }
  return base::NewError(base::Format("Couldn't find an md rev marker between %d and %d", Number(range->first),
                                     Number(range->second)));
}

}  // namespace libtarn
