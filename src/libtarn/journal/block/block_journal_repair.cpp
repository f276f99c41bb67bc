// Repairing the block journal at a restart after a power loss: what was
// written after the last barrier may be missing or torn. The entries past
// the covered ones are read back whole (a put's data against its ID), the
// log is cut from the first that is not, and the store follows the entries
// that are kept.
#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "ioutil/path.h"
#include "libtarn/journal/block/block_journal.h"
#include "logger/logger.h"
#include "tarncodec/helpers.h"

namespace libtarn {

namespace {

// A reference's tag as an ordinal; nothing for a tag of another form.
std::optional<uint64_t> tagOrdinal(const std::string& tag) {
  base::Result<journalOrdinal> o = makeJournalOrdinal(tag);
  if (!o.ok()) return std::nullopt;
  return Number(*o);
}

// The block directories of a store, two levels below its folder.
base::Result<std::vector<std::string>> blockDirs(const std::string& store) {
  std::vector<std::string> out;
  base::Result<std::vector<ioutil::FileInfo>> firsts = ioutil::ReadDir(store);
  if (!firsts.ok() && ioutil::IsNotExist(firsts.error())) return out;
  TARN_RETURN_IF_ERROR(firsts.error());
  for (const ioutil::FileInfo& first : *firsts) {
    if (!first.IsDir()) continue;
    TARN_ASSIGN_OR_RETURN(std::vector<ioutil::FileInfo> seconds, ioutil::ReadDir(store + "/" + first.name));
    for (const ioutil::FileInfo& second : seconds) {
      if (second.IsDir()) out.push_back(store + "/" + first.name + "/" + second.name);
    }
  }
  return out;
}

// Removes a block directory and its first level when that empties.
base::Error removeBlockDir(const std::string& dir) {
  TARN_RETURN_IF_ERROR(ioutil::RemoveAll(dir));
  base::Error err = ioutil::Remove(ioutil::Dir(dir));
  if (err && !ioutil::IsNotExist(err) && !ioutil::IsExist(err)) return err;
  return {};
}

}  // namespace

base::Result<blockLogEnds> blockJournal::logEnds() const {
  blockLogEnds ends;
  TARN_ASSIGN_OR_RETURN(auto log, ordinalRange(j_));
  TARN_ASSIGN_OR_RETURN(auto gc, ordinalRange(deferredGC_));
  TARN_ASSIGN_OR_RETURN(journalOrdinal next, this->next());
  if (log) ends.latest = Number(log->second);
  if (gc) ends.gcLatest = Number(gc->second);
  ends.next = Number(next);
  return ends;
}

base::Result<journalOrdinal> blockJournal::firstUnflushed() const {
  TARN_ASSIGN_OR_RETURN(auto range, ordinalRange(j_));
  if (range) return range->first;
  return next();
}

base::Error blockJournal::checkTailEntry(journalOrdinal o, blockTailScan& scan) const {
  if (!scan.log.present(o)) return base::Errorf("block journal entry %v is missing", o);
  TARN_ASSIGN_OR_RETURN(blockJournalEntry entry, j_.readJournalEntry(o));
  switch (entry.Op) {
    case blockOpType::blockPutOp:
    case blockOpType::addRefOp: {
      TARN_ASSIGN_OR_RETURN(auto single, entry.getSingleContext());
      // A put's data is read back against its ID; the reference record,
      // written with it, is mended when it lacks the reference.
      if (entry.Op == blockOpType::blockPutOp && !entry.Ignore) {
        TARN_RETURN_IF_ERROR(s_.getData(single.first).error());
      }
      base::Result<blockJournalInfo> info = s_.getInfo(single.first);
      base::Result<bool> held = info.ok() ? info->Refs.lookupRef(single.second) : base::Result<bool>(false);
      if (!held.ok() || !*held) scan.refsToMend.insert(single.first);
      return {};
    }
    case blockOpType::mdRevMarkerOp:
      scan.markers[o] = entry.Revision;
      return {};
    case blockOpType::removeRefsOp:
    case blockOpType::archiveRefsOp:
      return {};
  }
  return base::Errorf("Unknown op %s", entry.Op);
}

base::Result<blockTailScan> blockJournal::scanTail(uint64_t covered, uint64_t coveredGC, uint64_t tailStart) const {
  blockTailScan scan;
  TARN_ASSIGN_OR_RETURN(scan.log, layoutForRepair(j_, covered, true, tailStart));
  scan.coveredMissing = scan.log.coveredMissing;
  for (uint64_t o = std::max(scan.log.first, covered + 1); o < scan.log.end; ++o) {
    if (checkTailEntry(journalOrdinal{o}, scan)) {
      scan.tornAt = journalOrdinal{o};
      break;
    }
  }
  if (!scan.tornAt && scan.log.leftoversPastEnd()) scan.tornAt = journalOrdinal{scan.log.end};

  TARN_ASSIGN_OR_RETURN(scan.gc, layoutForRepair(deferredGC_, coveredGC, true));
  for (uint64_t o = scan.gc.first; o < scan.gc.end; ++o) {
    if (!scan.gc.present(journalOrdinal{o}) || !deferredGC_.readJournalEntry(journalOrdinal{o}).ok()) {
      scan.gcTornAt = journalOrdinal{o};
      break;
    }
  }
  if (!scan.gcTornAt && scan.gc.leftoversPastEnd()) scan.gcTornAt = journalOrdinal{scan.gc.end};
  return scan;
}

// The entries a repair keeps, by block.
struct blockJournal::keptEntries {
  // The unignored puts and reference additions of each block, in order.
  std::map<tarnblock::ID, std::vector<std::pair<journalOrdinal, tarnblock::Context>>> refs;
  std::set<tarnblock::ID> puts;
  // Blocks a kept deferred-deletion entry names.
  std::set<tarnblock::ID> collected;
};

namespace {

// Whether a log's ordinal files already say that it holds [from, to).
bool logSettled(const internal::diskJournalBase& log, const journalLayout& layout, uint64_t from, uint64_t to) {
  if (log.earliestTorn() || log.latestTorn()) return false;
  const std::optional<journalOrdinal> e = log.earliestOnDisk();
  const std::optional<journalOrdinal> l = log.latestOnDisk();
  if (to > from) return e && Number(*e) == from && l && Number(*l) == to - 1;
  return !l && (layout.listed.empty() || (e && Number(*e) + 1 == from));
}

// Makes a log hold [from, to): its ordinal files, then the record files
// that are no part of it.
base::Error settleLog(internal::diskJournalBase& log, const journalLayout& layout, uint64_t from, uint64_t to) {
  if (layout.listed.empty() && !log.earliestOnDisk() && !log.earliestTorn()) return {};
  if (to > from) {
    TARN_RETURN_IF_ERROR(log.setRange(journalOrdinal{from}, journalOrdinal{to - 1}));
  } else {
    // Empty: "EARLIEST" keeps the last ordinal used, for the numbering.
    TARN_RETURN_IF_ERROR(log.setRange(journalOrdinal{from > 0 ? from - 1 : 0}, std::nullopt));
  }
  for (journalOrdinal o : layout.listed) {
    if (Number(o) < from || Number(o) >= to) TARN_RETURN_IF_ERROR(log.removeEntryFile(o));
  }
  return {};
}

// The tags of records below the log's start: flushed ones dropped their
// references already, and one that an append left behind never counted.
std::set<uint64_t> tagsBelow(const journalLayout& layout, uint64_t first) {
  std::set<uint64_t> tags;
  for (journalOrdinal o : layout.listed) {
    if (Number(o) < first) tags.insert(Number(o));
  }
  return tags;
}

}  // namespace

blockJournal::keptEntries blockJournal::readKept(const blockKeptRange& range) const {
  keptEntries kept;
  for (uint64_t o = range.first; o < range.end; ++o) {
    // A covered entry that does not read is the flush's to report.
    base::Result<blockJournalEntry> entry = j_.readJournalEntry(journalOrdinal{o});
    if (!entry.ok() || entry->Ignore) continue;
    if (entry->Op != blockOpType::blockPutOp && entry->Op != blockOpType::addRefOp) continue;
    base::Result<std::pair<tarnblock::ID, tarnblock::Context>> single = entry->getSingleContext();
    if (!single.ok()) continue;
    kept.refs[single->first].emplace_back(journalOrdinal{o}, single->second);
    if (entry->Op == blockOpType::blockPutOp) kept.puts.insert(single->first);
  }
  for (uint64_t o = range.gcFirst; o < range.gcEnd; ++o) {
    base::Result<blockJournalEntry> entry = deferredGC_.readJournalEntry(journalOrdinal{o});
    if (!entry.ok()) continue;
    for (const auto& [id, contexts] : entry->Contexts) kept.collected.insert(id);
  }
  return kept;
}

void blockJournal::countCut(const blockTailScan& scan, uint64_t end, const keptEntries& kept,
                            blockTailCut& cut) const {
  for (journalOrdinal o : scan.log.listed) {
    if (Number(o) < end) continue;
    if (Number(o) < scan.log.end) {
      ++cut.held;
    } else {
      ++cut.leftovers;
    }
    base::Result<blockJournalEntry> entry = j_.readJournalEntry(o);
    if (!entry.ok() || entry->Op != blockOpType::blockPutOp) continue;
    base::Result<std::pair<tarnblock::ID, tarnblock::Context>> single = entry->getSingleContext();
    if (single.ok() && !kept.refs.contains(single->first)) cut.blocks.insert(single->first);
  }
}

bool blockJournal::tailNeedsRepair(const blockTailScan& scan, const blockKeptRange& range, bool unclean) const {
  const bool cutLog = range.end < scan.log.end || scan.log.leftoversPastEnd();
  const bool cutGC = range.gcEnd < scan.gc.end || scan.gc.leftoversPastEnd();
  const bool stale = (!scan.log.listed.empty() && Number(scan.log.listed.front()) < range.first) ||
                     (!scan.gc.listed.empty() && Number(scan.gc.listed.front()) < range.gcFirst);
  return unclean || cutLog || cutGC || stale || !scan.refsToMend.empty() || countsTorn_ ||
         !logSettled(j_, scan.log, range.first, range.end) ||
         !logSettled(deferredGC_, scan.gc, range.gcFirst, range.gcEnd);
}

base::Error blockJournal::clearEmptied() {
  aggregateInfo_ = blockAggregateInfo{};
  TARN_RETURN_IF_ERROR(s_.clear());
  TARN_RETURN_IF_ERROR(ioutil::RemoveAll(deferredGCBlockJournalDir(dir_)));
  return ioutil::RemoveAll(aggregateInfoPath(dir_));
}

base::Result<blockTailCut> blockJournal::repairTail(const base::Context& ctx, const blockTailScan& scan,
                                                    std::optional<journalOrdinal> cutFrom, bool unclean) {
  // Where the flushable entries end is read from the log again.
  waitingFrom_.reset();
  blockTailCut cut;
  blockKeptRange range;
  range.first = scan.log.first;
  range.end = cutFrom ? std::max(range.first, std::min(Number(*cutFrom), scan.log.end)) : scan.log.end;
  range.gcFirst = scan.gc.first;
  range.gcEnd = scan.gcTornAt ? std::max(range.gcFirst, Number(*scan.gcTornAt)) : scan.gc.end;
  if (!tailNeedsRepair(scan, range, unclean)) return cut;
  cut.changed = true;
  // The walk below removes block directories past the store.
  s_.forgetWrittenAhead();

  const keptEntries kept = readKept(range);
  countCut(scan, range.end, kept, cut);
  // The references the cut entries made go, and those of records below the
  // start. A reference tagged past the end is one whose entry is no part of
  // the log.
  TARN_RETURN_IF_ERROR(
      repairStore(ctx, kept, scan, journalOrdinal{range.end}, tagsBelow(scan.log, range.first), cut));
  TARN_RETURN_IF_ERROR(settleLog(j_, scan.log, range.first, range.end));
  TARN_RETURN_IF_ERROR(settleLog(deferredGC_, scan.gc, range.gcFirst, range.gcEnd));
  // Nothing left, as after a flush of everything: the numbering stays.
  if (range.end <= range.first && range.gcEnd <= range.gcFirst) TARN_RETURN_IF_ERROR(clearEmptied());
  log_->CDebugf(ctx, "Repaired the block journal: kept [%d, %d), cut %d entries and %d leftovers, %d blocks",
                range.first, range.end, cut.held, cut.leftovers, cut.blocks.size());
  return cut;
}

base::Result<std::map<std::string, tarnblock::ID>> blockJournal::keptBlockDirs(const keptEntries& kept) const {
  std::map<std::string, tarnblock::ID> known;
  for (const auto& [id, refs] : kept.refs) {
    TARN_ASSIGN_OR_RETURN(std::string path, s_.blockPath(id));
    known.emplace(std::move(path), id);
  }
  for (const tarnblock::ID& id : kept.collected) {
    TARN_ASSIGN_OR_RETURN(std::string path, s_.blockPath(id));
    known.emplace(std::move(path), id);
  }
  return known;
}

std::optional<tarnblock::ID> blockJournal::blockOfDir(const std::string& dir,
                                                      const std::map<std::string, tarnblock::ID>& known) const {
  if (auto it = known.find(dir); it != known.end()) return it->second;
  base::Result<base::Bytes> text = ioutil::ReadFile(dir + "/id");
  if (!text.ok()) return std::nullopt;
  base::Result<tarnblock::ID> parsed = tarnblock::IDFromString(text->view());
  if (parsed.ok() && s_.blockPath(*parsed).ok() && *s_.blockPath(*parsed) == dir) return *parsed;
  return std::nullopt;
}

namespace {

// Drops the references tagged at or past `cutFrom` or with one of
// `dropTags`; whether any went.
bool dropCutRefs(blockJournalInfo& info, std::optional<journalOrdinal> cutFrom, const std::set<uint64_t>& dropTags) {
  if (!cutFrom && dropTags.empty()) return false;
  bool changed = false;
  for (auto it = info.Refs.begin(); it != info.Refs.end();) {
    const std::optional<uint64_t> tag = tagOrdinal(it->second.MostRecentTag);
    if (tag && ((cutFrom && *tag >= Number(*cutFrom)) || dropTags.contains(*tag))) {
      it = info.Refs.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed;
}

}  // namespace

bool blockJournal::mendKeptRefs(const base::Context& ctx, const tarnblock::ID& id, const keptEntries& kept,
                                blockJournalInfo& info) const {
  auto refs = kept.refs.find(id);
  if (refs == kept.refs.end()) return false;
  bool changed = false;
  for (const auto& [o, context] : refs->second) {
    base::Result<bool> held = info.Refs.lookupRef(context);
    if (held.ok() && *held) {
      const std::string tag = String(o);
      for (auto& [nonce, ref] : info.Refs) {
        const std::optional<uint64_t> was = tagOrdinal(ref.MostRecentTag);
        if (ref.Context == context && (!was || *was < Number(o))) {
          ref.MostRecentTag = tag;
          changed = true;
        }
      }
      continue;
    }
    if (base::Error err = info.Refs.storeRef(context, blockRefStatus::liveBlockRef, String(o))) {
      log_->CWarningf(ctx, "Couldn't mend the reference %v of block %s: %+v", context, id, err);
      continue;
    }
    changed = true;
  }
  return changed;
}

base::Error blockJournal::repairStore(const base::Context& ctx, const keptEntries& kept, const blockTailScan& scan,
                                      std::optional<journalOrdinal> cutFrom, const std::set<uint64_t>& dropTags,
                                      blockTailCut& cut) {
  TARN_ASSIGN_OR_RETURN(auto known, keptBlockDirs(kept));
  blockAggregateInfo counts;
  counts.unknownFields = aggregateInfo_.unknownFields;
  TARN_ASSIGN_OR_RETURN(std::vector<std::string> dirs, blockDirs(s_.dir()));
  for (const std::string& dir : dirs) {
    const std::optional<tarnblock::ID> id = blockOfDir(dir, known);
    // A directory no entry names and whose ID does not read is what a torn
    // put left.
    if (!id) {
      TARN_RETURN_IF_ERROR(removeBlockDir(dir));
      continue;
    }
    base::Result<blockJournalInfo> read = s_.getInfo(*id);
    const bool torn = !read.ok();
    blockJournalInfo info = read.ok() ? std::move(read).value() : blockJournalInfo{};
    if (info.Refs.is_null()) info.Refs.SetPresent();
    bool changed = torn;
    changed |= dropCutRefs(info, cutFrom, dropTags);
    // A kept entry's reference that the record lacks (written after the
    // barrier and lost, or cut with a later entry of the same reference).
    changed |= mendKeptRefs(ctx, *id, kept, info);
    if (torn) info.Flushed = !kept.puts.contains(*id);
    // Nothing names it any more and no collection will come for it.
    if (info.Refs.empty() && !kept.collected.contains(*id) && !kept.refs.contains(*id)) {
      TARN_RETURN_IF_ERROR(removeBlockDir(dir));
      cut.blocks.insert(*id);
      continue;
    }
    if (changed) TARN_RETURN_IF_ERROR(s_.putInfo(*id, info));
    TARN_ASSIGN_OR_RETURN(int64_t size, s_.getDataSize(*id));
    if (size > 0) {
      counts.StoredBytes += size;
      counts.StoredFiles += kFilesPerStoredBlock;
      if (!info.Flushed && kept.puts.contains(*id)) counts.UnflushedBytes += size;
    }
  }
  aggregateInfo_ = std::move(counts);
  countsTorn_ = false;
  return tarncodec::SerializeToFile(*codec_, aggregateInfo_, aggregateInfoPath(dir_));
}

}  // namespace libtarn
