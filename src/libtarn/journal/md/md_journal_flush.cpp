// Handing out the oldest revision to flush, removing it once the server has
// it, clearing a pruned branch and marking the latest revision as a local
// squash.
#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/mdserver/md_server.h"
#include "logger/logger.h"

namespace libtarn {

std::string mdJournalRecordDamagedError::Message() const {
  return base::Format("revision %d of the metadata journal does not read whole: %v", revision, cause);
}

// Picks the revision first and signs it second. If there is nothing to hand out, the empty
// mdEarliest passes through signForFlush and comes back as an empty mdToFlush.
base::Result<mdToFlush> mdJournal::getNextEntryToFlush(const base::Context& ctx, tarnmd::Revision end,
                                                       tarncrypto::Signer& signer) const {
  TARN_ASSIGN_OR_RETURN(mdEarliest next, getNextEntryToSign(ctx, end));
  return signForFlush(ctx, std::move(next), signer);
}

// The bound end is exclusive: with end 5, an earliest revision of 4 is handed out, while 5 gives
// an empty mdEarliest, as an empty journal does. A revision that heldEarliest supplies is used
// without reading the record again.
base::Result<mdEarliest> mdJournal::getNextEntryToSign(const base::Context& ctx, tarnmd::Revision end) const {
  TARN_ASSIGN_OR_RETURN(std::optional<mdEarliest> held, heldEarliest(ctx));
  if (held) {
    if (held->md->RevisionNumber() >= end) return mdEarliest{};
    return std::move(*held);
  }
  base::Result<mdEarliest> read = getEarliestWithExtra(ctx, true);
  // A transient error says nothing about the record and is returned unchanged further down. A
  // lasting one is reported with its revision, which comes from the ordering layer because the
  // record could not be read, and only if that revision is below end.
  if (!read.ok() && !ioutil::IsTransient(read.error())) {
    TARN_ASSIGN_OR_RETURN(tarnmd::Revision rev, j_.readEarliestRevision());
    if (rev < end) return base::Wrap(base::Error(mdJournalRecordDamagedError(rev, read.error())));
    return mdEarliest{};
  }
  TARN_ASSIGN_OR_RETURN(mdEarliest earliest, std::move(read));
  if (earliest.md == nullptr || earliest.md->RevisionNumber() >= end) return mdEarliest{};
  return earliest;
}

base::Result<mdToFlush> mdJournal::signForFlush(const base::Context& ctx, mdEarliest next,
                                                tarncrypto::Signer& signer) const {
  if (next.md == nullptr) return mdToFlush{};
  TARN_ASSIGN_OR_RETURN(RootMetadataSigned rmds,
                        SignBareRootMetadata(ctx, *deps_.codec, signer, signer, next.md, next.timestamp));
  return mdToFlush{next.mdID, std::make_shared<RootMetadataSigned>(std::move(rmds)), next.extra};
}

// Takes the ID and the signed metadata of the earliest entry. Both are checked before anything is
// removed, so a mismatch leaves the journal as it was. The result is true if this removal emptied
// the journal and false if entries remain.
base::Result<bool> mdJournal::removeFlushedEntry(const base::Context& ctx, const tarnmd::ID& mdID,
                                                 const RootMetadataSigned& rmds,
                                                 std::vector<std::string>* leftRecords) {
  // The record is not read back: its ID is its hash, so a signed record that
  // hashes to the earliest entry's ID is the one stored, read and checked
  // when the flush took it. The server has it, so files that no longer read
  // do not keep it here.
  TARN_ASSIGN_OR_RETURN(mdIDJournalEntryLookup earliest, j_.getEarliestEntry());
  if (!earliest.exists) return base::NewError("mdJournal unexpectedly empty");
  if (mdID != earliest.entry.ID) {
    return base::NewError(base::Format("Expected mdID %s, got %s", mdID, earliest.entry.ID));
  }
  TARN_ASSIGN_OR_RETURN(tarnmd::ID given, MakeMdID(*deps_.codec, rmds.bare()));
  if (given != mdID) return base::NewError("Given RootMetadataSigned doesn't match earliest");
  // The entry goes before its record, so a stop between the two leaves a record without an entry,
  // not an entry whose record is missing.
  TARN_ASSIGN_OR_RETURN(bool empty, j_.removeEarliest(leftRecords));
  TARN_RETURN_IF_ERROR(removeMD(mdID));
  if (!empty) return false;
  // The folders stay for the next revision, which a program's next sync
  // journals at once; what an earlier removal cut short left in them goes.
  log_->CDebugf(ctx, "MD journal is now empty; saving last MdID=%s", mdID);
  // With no entry left to read it from, the ID of the last revision is kept here.
  lastMdID_ = mdID;
  records_.clear();
  head_.reset();
  TARN_RETURN_IF_ERROR(ioutil::RemoveAllIn(mdJournalPath(dir_), "EARLIEST"));
  TARN_RETURN_IF_ERROR(ioutil::RemoveAllIn(mdsPath()));
  return true;
}

// The range runs from rev to rev, so more than one answer is an error. No answer is not: it gives
// an empty ID, which the caller has to tell from a real one.
base::Result<tarnmd::ID> getMdID(const base::Context& ctx, MDServer& mdserver, const tarncodec::Codec& codec,
                                 const tlf::ID& tlfID, const BranchID& bid, MergeStatus mStatus,
                                 tarnmd::Revision rev) {
  TARN_ASSIGN_OR_RETURN(std::vector<RootMetadataSignedPtr> rmdses,
                        mdserver.GetRange(ctx, tlfID, bid, mStatus, rev, rev));
  if (rmdses.empty()) return tarnmd::ID();
  if (rmdses.size() > 1) {
    return base::NewError(base::Format("Got more than one object when trying to get rev=%d for branch %s of TLF %s",
                                       rev, bid, tlfID));
  }
  return MakeMdID(codec, rmdses[0]->bare());
}

// Finds where clearing starts and leaves the check of the branch to clearUnlogged. For
// PendingLocalSquashBranchID with squashes at 1 and 2 and ordinary entries at 3 and 4, first ends
// at 3; for other branches it is the earliest revision. An earliest revision of 0 means an empty
// journal, so the walk is skipped.
base::Error mdJournal::clear(const base::Context& ctx, const BranchID& bid) {
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, j_.readEarliestRevision());
  tarnmd::Revision first = earliest;
  if (tarnmd::Number(earliest) != 0 && bid == PendingLocalSquashBranchID) {
    // The leading local squashes stay.
    TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, j_.readLatestRevision());
    while (first <= latest) {
      TARN_ASSIGN_OR_RETURN(mdIDJournalEntry entry, j_.readJournalEntry(first));
      if (!entry.IsLocalSquash) break;
      first = tarnmd::Revision{tarnmd::Number(first) + 1};
    }
  }
  return clearHelper(ctx, bid, first);
}

base::Error mdJournal::clearHelper(const base::Context& ctx, const BranchID& bid, tarnmd::Revision earliestToClear) {
  log_->CDebugf(ctx, "Clearing journal for branch %s", bid);
  base::Error err = clearUnlogged(ctx, bid, earliestToClear);
  if (err) deferLog_->CDebugf(ctx, "Clearing journal for branch %s failed with %+v", bid, err);
  return err;
}

base::Error mdJournal::clearUnlogged(const base::Context& ctx, const BranchID& bid,
                                     tarnmd::Revision earliestToClear) {
  // The master branch is refused, but a branch the journal is not on counts as success, so
  // repeating a clear that went through changes nothing.
  if (bid == NullBranchID) return base::NewError("Cannot clear master branch");
  if (branchID_ != bid) {
    log_->CDebugf(ctx, "Ignoring clear for branch %s while on branch %s", bid, branchID_);
    return {};
  }
  TARN_ASSIGN_OR_RETURN(ImmutableBareRootMetadata head, getHead(ctx, bid));
  if (head.empty()) {
    branchID_ = NullBranchID;
    return {};
  }
  if (head.md->BID() != branchID_) {
    return base::NewError(base::Format("Head branch ID %s doesn't match journal branch ID %s while clearing",
                                       head.md->BID(), branchID_));
  }
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, j_.readLatestRevision());
  // Listed before clearFrom drops these entries, as their IDs are needed afterwards to remove the
  // records.
  TARN_ASSIGN_OR_RETURN(mdIDJournalRange range, j_.getEntryRange(earliestToClear, latest));
  head_.reset();
  TARN_RETURN_IF_ERROR(j_.clearFrom(earliestToClear));
  // Set before the records are removed: if removeMD fails, the error is returned with the entries
  // already gone and the journal off the branch.
  branchID_ = NullBranchID;
  for (const mdIDJournalEntry& entry : range.entries) TARN_RETURN_IF_ERROR(removeMD(entry.ID));
  return {};
}

// Only the entry changes; ID and record stay, so no later revision has to be rechained. An empty
// journal or a latest entry that is already marked counts as success.
base::Error mdJournal::markLatestAsLocalSquash(const base::Context& ctx) {
  if (branchID_ != NullBranchID) {
    return base::NewError(
        base::Format("Can't mark latest as local squash when on a branch (bid=%s)", branchID_));
  }
  TARN_ASSIGN_OR_RETURN(mdIDJournalEntryLookup latest, j_.getLatestEntry());
  if (!latest.exists || latest.entry.IsLocalSquash) return {};
  mdIDJournalEntry entry = latest.entry;
  entry.IsLocalSquash = true;
  head_.reset();
  return j_.replaceHead(entry);
}

// Touches the latest entry alone. If the latest revision is 7, a call for 6 succeeds without
// writing, and so does a call with the marker that 7 already has.
base::Error mdJournal::setBlockMarker(tarnmd::Revision rev, uint64_t blockMarker) {
  TARN_ASSIGN_OR_RETURN(mdIDJournalEntryLookup latest, j_.getLatestEntry());
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latestRev, j_.readLatestRevision());
  if (!latest.exists || latestRev != rev || latest.entry.BlockMarker == blockMarker) return {};
  mdIDJournalEntry entry = latest.entry;
  entry.BlockMarker = blockMarker;
  // Dropped so that a head taken from the old entry is not used once the entry has been replaced.
  head_.reset();
  return j_.replaceHead(entry);
}

}  // namespace libtarn
