// A folder journal's repair when it is opened: after a power loss, what was
// written since the last barrier may be missing or torn, while what the
// barrier covered is whole. Both journals are read back past the covered
// entries; each is cut from its first entry that does not read whole, a
// revision whose marker or blocks went with the block journal's cut goes
// too, and so do the blocks of a revision that was cut. Damage to what a
// barrier covered is never cut: the journal flushes what comes before it and
// stops there.
#include "libtarn/journal/tlf/tlf_journal_repair.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/journal/tlf/pending_resolution.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/storage/journal_layout.h"
#include "libtarn/storage/md_id_journal.h"
#include "logger/logger.h"

namespace libtarn {

std::string journalTailCutError::Message() const {
  std::string revs;
  for (const tarnmd::Revision& r : revisions) revs += (revs.empty() ? "" : ", ") + base::Format("%d", r);
  const std::string cut = revisions.empty()      ? "no revision"
                          : revisions.size() == 1 ? "revision " + revs
                                                  : "revisions " + revs;
  std::string text = base::Format(
      "A power loss tore the journal of folder %s after its last sync: cut %s and %d block entries", tlfID, cut,
      blockEntries);
  if (!changes.empty()) {
    std::string list;
    for (const std::string& c : changes) list += (list.empty() ? "" : "; ") + c;
    text += base::Format("; the changes cut: %s", list);
  }
  return text;
}

std::string journalDamagedError::Message() const {
  return base::Format(
      "The journal of folder %s in %s is damaged at %s, which a sync covered; the entries before it were flushed, "
      "and it and the rest are kept as they are: %v",
      tlfID, dir, what, cause);
}

namespace {

uint64_t lastOrdinalIn(const journalLayout& l) { return l.end > l.first ? l.end - 1 : 0; }

// After a clean stop the journal is where its last record says, and nothing
// past it needs a look.
bool journalStoppedCleanly(const std::optional<journalBarrier>& barrier, const blockTailScan& blocks,
                           const mdTailScan& mds) {
  return barrier && barrier->Clean && !blocks.tornAt && !blocks.gcTornAt && !mds.tornAt &&
         blocks.refsToMend.empty() && lastOrdinalIn(blocks.log) == barrier->BlockLatest &&
         blocks.log.first == barrier->BlockFirst && lastOrdinalIn(blocks.gc) == barrier->GCLatest &&
         static_cast<int64_t>(lastOrdinalIn(mds.layout)) == barrier->MDLatest &&
         (barrier->MDLatest == 0 || static_cast<int64_t>(mds.layout.first) == barrier->MDFirst);
}

// No block entry gets an ordinal that a kept record named already.
void raiseNextBlockOrdinalPastKept(const std::optional<journalBarrier>& barrier, const mdTailScan& mds,
                                   mdIDJournal& ids, blockJournal& blocks) {
  if (barrier) blocks.raiseNextTo(journalOrdinal{barrier->BlockNext});
  if (mds.layout.end <= mds.layout.first) return;
  base::Result<mdIDJournalEntry> last =
      ids.readJournalEntry(tarnmd::Revision{static_cast<int64_t>(mds.layout.end - 1)});
  if (last.ok()) blocks.raiseNextTo(journalOrdinal{last->BlockMarker + 1});
}

// A revision past the barrier stays only with its marker: flushed (below the
// block journal's start, so its blocks reached the server) or kept with
// every entry before it. A resolution whose marker is still to be made,
// which the start finishes after this repair, stays without one.
std::optional<tarnmd::Revision> firstRevisionWithoutItsMarker(const blockTailScan& blocks, const mdTailScan& mds,
                                                              uint64_t coveredBlocks,
                                                              const std::optional<pendingResolution>& resolving) {
  const std::optional<journalOrdinal>& blockCut = blocks.tornAt;
  for (const auto& [rev, entry] : mds.tail) {
    if (mds.tornAt && rev >= *mds.tornAt) break;
    const uint64_t p = entry.BlockMarker;
    if (p == 0 || p < blocks.log.first || p <= coveredBlocks) continue;
    auto marker = blocks.markers.find(journalOrdinal{p});
    if (resolving && resolving->Revision == rev && marker == blocks.markers.end()) continue;
    const bool held = (!blockCut || p < Number(*blockCut)) && marker != blocks.markers.end() && marker->second == rev;
    if (!held) return rev;
  }
  return mds.tornAt;
}

// A marker past the barrier whose revision the metadata journal no longer
// holds: the loss took that revision, and the ones after it need it.
std::optional<tarnmd::Revision> firstRevisionAfterALostOne(const blockTailScan& blocks, const mdTailScan& mds,
                                                           int64_t coveredMD, std::optional<tarnmd::Revision> mdCut) {
  for (const auto& [o, rev] : blocks.markers) {
    if (blocks.tornAt && o >= *blocks.tornAt) break;
    if (tarnmd::Number(rev) > coveredMD && static_cast<uint64_t>(tarnmd::Number(rev)) < mds.layout.first) {
      const tarnmd::Revision from{std::max<int64_t>(static_cast<int64_t>(mds.layout.first), coveredMD + 1)};
      if (!mdCut || from < *mdCut) mdCut = from;
      break;
    }
  }
  return mdCut;
}

// The blocks a lost revision put go with it: everything past the marker of
// the last revision kept, but never what the barrier covered. A revision is
// lost when it was cut, or when only its marker is left.
std::optional<journalOrdinal> firstBlockEntryOfLostRevisions(const blockTailScan& blocks, const mdTailScan& mds,
                                                             const std::optional<tarnmd::Revision>& mdCut,
                                                             uint64_t coveredBlocks, mdIDJournal& ids) {
  std::optional<journalOrdinal> blockCut = blocks.tornAt;
  const int64_t lastKept = mdCut ? tarnmd::Number(*mdCut) - 1 : static_cast<int64_t>(lastOrdinalIn(mds.layout));
  bool lost = mdCut.has_value();
  for (const auto& [o, rev] : blocks.markers) {
    if (blockCut && o >= *blockCut) break;
    if (tarnmd::Number(rev) > lastKept) lost = true;
  }
  if (!lost) return blockCut;
  uint64_t from = blocks.log.first;
  base::Result<mdIDJournalEntry> kept = lastKept > 0 ? ids.readJournalEntry(tarnmd::Revision{lastKept})
                                                     : base::Result<mdIDJournalEntry>(base::NewError("none kept"));
  if (kept.ok() && kept->BlockMarker != 0) {
    from = std::max(from, kept->BlockMarker + 1);
  } else if (kept.ok()) {
    // A kept revision whose marker is not known: its blocks are not told
    // from the lost one's.
    from = blocks.log.end;
  }
  from = std::max(from, coveredBlocks + 1);
  if (!blockCut || from < Number(*blockCut)) blockCut = journalOrdinal{from};
  return blockCut;
}

// Only what the journal held counts as lost: a record past its end that an
// unfinished step left never did.
std::vector<tarnmd::Revision> revisionsTheJournalHeld(const std::vector<mdCutRevision>& cut, const mdTailScan& mds) {
  std::vector<tarnmd::Revision> held;
  for (const mdCutRevision& r : cut) {
    if (static_cast<uint64_t>(tarnmd::Number(r.revision)) < mds.layout.end) held.push_back(r.revision);
  }
  return held;
}

}  // namespace

base::Error tlfJournal::repairAfterRestart(const base::Context& ctx, const std::optional<journalBarrier>& barrier) {
  const uint64_t coveredBlocks = barrier ? barrier->BlockLatest : 0;
  const int64_t coveredMD = barrier ? barrier->MDLatest : 0;
  TARN_ASSIGN_OR_RETURN(blockTailScan blocks, blockJournal_->scanTail(coveredBlocks, barrier ? barrier->GCLatest : 0,
                                                                      barrier ? barrier->BlockNext : 0));
  TARN_ASSIGN_OR_RETURN(mdTailScan mds, mdJournal_->scanTail(ctx, coveredMD,
                                                             coveredMD > 0 ? static_cast<uint64_t>(coveredMD) + 1 : 0));
  const bool clean = journalStoppedCleanly(barrier, blocks, mds);
  mdIDJournal& ids = mdJournal_->idJournal();
  raiseNextBlockOrdinalPastKept(barrier, mds, ids, *blockJournal_);

  TARN_ASSIGN_OR_RETURN(std::optional<pendingResolution> resolving, readPendingResolution(*codec_, dir_));
  const std::optional<tarnmd::Revision> mdCut = firstRevisionAfterALostOne(
      blocks, mds, coveredMD, firstRevisionWithoutItsMarker(blocks, mds, coveredBlocks, resolving));
  const std::optional<journalOrdinal> blockCut = firstBlockEntryOfLostRevisions(blocks, mds, mdCut, coveredBlocks, ids);

  TARN_ASSIGN_OR_RETURN(std::vector<mdCutRevision> cutMDs, mdJournal_->cutTail(ctx, mds, mdCut, !clean));
  TARN_ASSIGN_OR_RETURN(blockTailCut cutBlocks, blockJournal_->repairTail(ctx, blocks, blockCut, !clean));
  repaired_ = !cutMDs.empty() || cutBlocks.changed;

  if (blocks.coveredMissing) {
    markDamagedLocked(ctx, base::Format("block journal entry %v", *blocks.coveredMissing),
                      base::Errorf("block journal entry %v is missing", *blocks.coveredMissing),
                      *blocks.coveredMissing, std::nullopt);
  }

  std::vector<tarnmd::Revision> lostRevs = revisionsTheJournalHeld(cutMDs, mds);
  if (lostRevs.empty() && cutBlocks.held == 0) {
    if (!cutMDs.empty() || cutBlocks.leftovers != 0) {
      log_->CDebugf(ctx, "Removed %d revisions and %d block entries that unfinished steps left in %s", cutMDs.size(),
                    cutBlocks.leftovers, dir_);
    }
    return {};
  }
  journalTailCutError cut;
  cut.tlfID = tlfID_;
  cut.revisions = std::move(lostRevs);
  cut.blockEntries = cutBlocks.held;
  pendingCut_ = std::move(cut);
  cutRevisions_ = std::move(cutMDs);
  log_->CWarningf(ctx, "%v", base::Error(*pendingCut_));
  return {};
}

void tlfJournal::reportRepair(const base::Context& ctx) {
  std::optional<journalTailCutError> cut;
  std::vector<mdCutRevision> revisions;
  {
    base::WriteGuard guard(journalLock_);
    cut = std::move(pendingCut_);
    pendingCut_.reset();
    revisions = std::move(cutRevisions_);
    cutRevisions_.clear();
  }
  if (!cut) return;
  cut->changes = changesOf(ctx, revisions);
  base::Error err = base::Wrap(base::Error(std::move(*cut)));
  if (!err.Message().empty()) log_->CWarningf(ctx, "%v", err);
  config_->Reporter()->ReportErr(ctx, oxbeam1::CanonicalTlfName(), tlfID_.Type(), ErrorModeType::WriteMode, err);
}

std::vector<std::string> tlfJournal::changesOf(const base::Context& ctx, const std::vector<mdCutRevision>& cut) {
  std::vector<ImmutableBareRootMetadata> readable;
  for (const mdCutRevision& r : cut) {
    if (!r.md.empty()) readable.push_back(r.md);
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  // Each revision on its own: one that does not decrypt leaves the others.
  for (const ImmutableBareRootMetadata& md : readable) {
    base::Result<std::vector<unflushedPathMDInfo>> infos = getUnflushedPathMDInfos(ctx, {md});
    if (!infos.ok()) {
      log_->CDebugf(ctx, "Couldn't read the changes of cut revision %d: %+v", md.md->RevisionNumber(), infos.error());
      continue;
    }
    for (const unflushedPathMDInfo& info : *infos) {
      for (const OpPtr& o : info.pmd.Changes.Ops) {
        if (!o) continue;
        std::string text = o->String();
        if (seen.insert(text).second) out.push_back(std::move(text));
      }
    }
  }
  return out;
}

void tlfJournal::markDamagedLocked(const base::Context& ctx, const std::string& what, base::Error cause,
                                   std::optional<journalOrdinal> blockBound, std::optional<tarnmd::Revision> mdBound) {
  if (damage_) return;
  base::Result<journalOrdinal> first = blockJournal_->firstUnflushed();
  // The revisions whose blocks or markers lie at or past a damaged block
  // entry wait with it, and the blocks of a damaged revision with it.
  if (blockBound && !mdBound) mdBound = firstRevisionMarkedFrom(*blockBound);
  if (mdBound && !blockBound) {
    blockBound = first.ok() ? *first : journalOrdinal{1};
    base::Result<mdIDJournalEntry> prev =
        mdJournal_->idJournal().readJournalEntry(tarnmd::Revision{tarnmd::Number(*mdBound) - 1});
    if (prev.ok() && prev->BlockMarker != 0 && first.ok() && prev->BlockMarker >= Number(*first)) {
      blockBound = journalOrdinal{prev->BlockMarker + 1};
    }
  }
  damageBlockBound_ = blockBound.value_or(journalOrdinal{1});
  damageMDBound_ = mdBound.value_or(tarnmd::Revision{1});
  damage_ = base::Wrap(base::Error(journalDamagedError(tlfID_, dir_, what, std::move(cause))));
  lastFlushErr_ = damage_;
  mdJournal_->setReadLimit(damageMDBound_);
  log_->CErrorf(ctx, "%v", damage_);
  config_->Reporter()->ReportErr(ctx, oxbeam1::CanonicalTlfName(), tlfID_.Type(), ErrorModeType::WriteMode, damage_);
}

tarnmd::Revision tlfJournal::firstRevisionMarkedFrom(journalOrdinal o) const {
  base::Result<tarnmd::Revision> earliest = mdJournal_->readEarliestRevision();
  base::Result<tarnmd::Revision> latest = mdJournal_->readLatestRevision();
  if (!earliest.ok() || !latest.ok() || tarnmd::Number(*latest) == 0) return tarnmd::Revision{1};
  for (int64_t r = tarnmd::Number(*earliest); r <= tarnmd::Number(*latest); ++r) {
    base::Result<mdIDJournalEntry> entry = mdJournal_->idJournal().readJournalEntry(tarnmd::Revision{r});
    // A revision whose marker is not known waits too.
    if (!entry.ok() || entry->BlockMarker == 0 || entry->BlockMarker >= Number(o)) return tarnmd::Revision{r};
  }
  return tarnmd::Revision{tarnmd::Number(*latest) + 1};
}

}  // namespace libtarn
