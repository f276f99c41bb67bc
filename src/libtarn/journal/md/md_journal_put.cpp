// Putting a revision into the metadata journal, and the head and range reads.
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/md/private_data.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/mdserver/mdserver_local_shared.h"
#include "logger/logger.h"
#include "tarnmd/server_errors.h"

namespace libtarn {

// Wraps putUnlogged, which does the work, in log lines; its result is passed on unchanged, whether
// it succeeded or not.
base::Result<tarnmd::ID> mdJournal::put(const base::Context& ctx, tarncrypto::Signer& signer,
                                        encryptionKeyGetter& ekg, BlockSplitter& bsplit, RootMetadata& rmd,
                                        bool isLocalSquash, uint64_t blockMarker) {
  const BareRootMetadata& md = rmd.GetBareRootMetadata();
  log_->CDebugf(ctx, "Putting MD for TLF=%s with rev=%s bid=%s", md.TlfID(), md.RevisionNumber(), md.BID());
  base::Result<tarnmd::ID> id = putUnlogged(ctx, signer, ekg, bsplit, rmd, isLocalSquash, blockMarker);
  if (!id.ok()) {
    deferLog_->CDebugf(ctx, "Put MD for TLF=%s with rev=%s bid=%s failed with %+v", md.TlfID(), md.RevisionNumber(),
                       md.BID(), id.error());
  }
  return id;
}

// Settles the branch of an unmerged put. An empty journal on the master branch takes the
// revision's branch, and a revision without a branch takes the journal's. When both have one,
// nothing changes here and checkPutBranch compares them. Merged revisions pass untouched.
base::Error mdJournal::takeBranchOf(const base::Context& ctx, MutableBareRootMetadata& md,
                                    const ImmutableBareRootMetadata& head, bool& adoptedBranch) {
  if (md.MergedStatus() != MergeStatus::Unmerged) return {};
  // With no head in the journal, the predecessor is the last revision that was flushed out of it.
  const tarnmd::ID prevRoot = head.empty() ? lastMdID_ : head.mdID;
  if (md.BID() == NullBranchID && branchID_ == NullBranchID) {
    return base::NewError("Unmerged put with rmd.BID() == j.branchID == NullBranchID");
  }
  // The check above has ruled out a null branch on both sides, so the branch adopted here is a
  // real one.
  if (head.empty() && branchID_ == NullBranchID) {
    branchID_ = md.BID();
    adoptedBranch = true;
  } else if (md.BID() == NullBranchID) {
    log_->CDebugf(ctx, "Changing branch ID to %s and prev root to %s for MD for TLF=%s with rev=%s", branchID_,
                  prevRoot, md.TlfID(), md.RevisionNumber());
    // Both fields have to be set before sealForPut, which signs the metadata and then validates
    // it.
    md.SetBranchID(branchID_);
    md.SetPrevRoot(prevRoot);
  }
  return {};
}

// Runs after takeBranchOf, so a branch still differing from the journal's at this point is a real
// mismatch.
base::Error mdJournal::checkPutBranch(const BareRootMetadata& md, bool isLocalSquash) const {
  const MergeStatus mStatus = md.MergedStatus();
  const BranchID bid = md.BID();
  // Merged and a null branch ID must go together: a merged revision with a branch is refused, and
  // so is an unmerged one without.
  if ((mStatus == MergeStatus::Merged) != (bid == NullBranchID)) {
    return base::NewError(base::Format("mStatus=%s doesn't match bid=%s", mStatus, bid));
  }
  // This case has an error of its own, ahead of the general mismatch below, so a caller can tell
  // that the journal has moved to a branch.
  if (mStatus == MergeStatus::Merged && branchID_ != NullBranchID) return MDJournalConflictError();
  if (bid != branchID_) {
    return base::NewError(base::Format("Branch ID mismatch: expected %s, got %s", branchID_, bid));
  }
  if (isLocalSquash && bid != NullBranchID) {
    return base::NewError(base::Format("A local squash must have a null branch ID, but this one has bid=%s", bid));
  }
  return {};
}

// Checks the new revision against the head: the user's right to write it, its place in the chain,
// and the rule for local squashes. An empty journal has nothing to compare with, so there even a
// local squash is accepted.
base::Error mdJournal::checkSuccessorOf(const base::Context& ctx, const ImmutableBareRootMetadata& head,
                                        const BareRootMetadata& md, const RootMetadata& rmd,
                                        bool isLocalSquash) const {
  if (head.empty()) return {};
  TARN_ASSIGN_OR_RETURN(bool ok, isWriterOrValidRekey(ctx, *deps_.teamMemChecker, *deps_.codec, deps_.uid,
                                                      deps_.key, *head.md, md, head.extra.get(), rmd.Extra()));
  if (!ok) return tarnmd::ServerErrorUnauthorized();
  // A put at the head's own revision replaces the head and so does not succeed it. With the head
  // at 5, a put at 5 skips this check and a put at 6 must pass it.
  if (md.RevisionNumber() != head.md->RevisionNumber()) {
    TARN_RETURN_IF_ERROR(head.md->CheckValidSuccessorForServer(head.mdID, md));
  }
  // A local squash may only follow another one, which keeps ordinary revisions from being put in
  // front of a squash.
  if (!isLocalSquash) return {};
  TARN_ASSIGN_OR_RETURN(mdIDJournalEntryLookup latest, j_.getLatestEntry());
  if (!latest.entry.IsLocalSquash) {
    return base::NewError(base::Format("Local squash is not preceded by a local squash (head=%s)", latest.entry.ID));
  }
  return {};
}

// Encrypts the private data and signs, then validates the result. It changes rmd, so it comes
// after the branch is settled and the cheaper checks have passed.
base::Error mdJournal::sealForPut(const base::Context& ctx, tarncrypto::Signer& signer, encryptionKeyGetter& ekg,
                                  BlockSplitter& bsplit, MutableBareRootMetadata& md, RootMetadata& rmd) {
  BlockChanges& changes = rmd.Data().Changes;
  // A zero Info means the block changes are embedded in the metadata; the splitter has to agree
  // that they are small enough for that.
  if (changes.Info.IsZero() && !bsplit.ShouldEmbedBlockChanges(changes)) {
    return base::NewError("MD has embedded block changes, but shouldn't");
  }
  TARN_RETURN_IF_ERROR(encryptMDPrivateData(ctx, *deps_.codec, *deps_.crypto, signer, ekg, deps_.uid, rmd));
  return md.IsValidAndSigned(ctx, *deps_.codec, *deps_.crypto, *deps_.teamMemChecker, rmd.Extra(), deps_.key);
}

// Writes the revision's files first and its journal entry last. A put that fails before the entry
// is recorded leaves the former head as the journal's latest.
base::Result<tarnmd::ID> mdJournal::writeAndAppend(const base::Context& ctx, const ImmutableBareRootMetadata& head,
                                                   const BareRootMetadata& md, const RootMetadata& rmd,
                                                   bool isLocalSquash, uint64_t blockMarker) {
  // Until this put ends well the latest entry is what the disk says.
  head_.reset();
  TARN_ASSIGN_OR_RETURN(mdWritten written, writeMD(md));
  const tarnmd::ID id = written.id;
  // Tells whether the writer and the reader key bundle were newly stored; the entry keeps both
  // answers.
  TARN_ASSIGN_OR_RETURN(auto newBundles, putExtraMetadata(md, rmd.Extra()));
  const mdIDJournalEntry entry{.ID = id,
                               .IsLocalSquash = isLocalSquash,
                               .WKBNew = newBundles.first,
                               .RKBNew = newBundles.second,
                               .BlockMarker = blockMarker};
  // The same revision number as the head overwrites the last entry; otherwise the journal grows by
  // one.
  if (!head.empty() && md.RevisionNumber() == head.md->RevisionNumber()) {
    log_->CDebugf(ctx, "Replacing head MD for TLF=%s with rev=%s bid=%s", md.TlfID(), md.RevisionNumber(), md.BID());
    TARN_RETURN_IF_ERROR(j_.replaceHead(entry));
  } else {
    TARN_RETURN_IF_ERROR(j_.append(md.RevisionNumber(), entry));
  }
  if (written.record) {
    // A record stored before keeps its first timestamp, which only its file
    // knows: that head is read back.
    const base::Time timestamp = written.record->timestamp;
    // The timestamp was copied out beforehand because the record is moved in this same call, and
    // the order in which arguments are evaluated is not fixed.
    holdHead(entry, md.RevisionNumber(), keepWritten(id, std::move(*written.record), md, rmd.Extra()), rmd.Extra(),
             timestamp);
  }
  // The last flushed ID matters only while the journal has no head. It is cleared once the entry
  // is in, so a failed put keeps it.
  lastMdID_ = tarnmd::ID();
  return id;
}

// The steps depend on their order: settle the branch, check it, check the succession, seal, write.
// Each one that fails stops the put before anything later runs.
base::Result<tarnmd::ID> mdJournal::putUnlogged(const base::Context& ctx, tarncrypto::Signer& signer,
                                                encryptionKeyGetter& ekg, BlockSplitter& bsplit, RootMetadata& rmd,
                                                bool isLocalSquash, uint64_t blockMarker) {
  MutableBareRootMetadata& md = *rmd.bareShared();
  TARN_ASSIGN_OR_RETURN(ImmutableBareRootMetadata head, latestForPut(ctx));

  // An empty journal on the master branch that adopts a new branch gives it
  // up again when the put fails.
  bool adoptedBranch = false;
  // A lambda, so that the early returns of the macros end up in one place, where an adopted branch
  // can be undone.
  auto put = [&]() -> base::Result<tarnmd::ID> {
    TARN_RETURN_IF_ERROR(takeBranchOf(ctx, md, head, adoptedBranch));
    TARN_RETURN_IF_ERROR(checkPutBranch(md, isLocalSquash));
    TARN_RETURN_IF_ERROR(checkSuccessorOf(ctx, head, md, rmd, isLocalSquash));
    TARN_RETURN_IF_ERROR(sealForPut(ctx, signer, ekg, bsplit, md, rmd));
    return writeAndAppend(ctx, head, md, rmd, isLocalSquash, blockMarker);
  };
  base::Result<tarnmd::ID> id = put();
  // Adoption happens only from the null branch, so that is the value to go back to.
  if (!id.ok() && adoptedBranch) branchID_ = NullBranchID;
  return id;
}

// Returns the head once the user is known to be a reader of it. An empty journal is returned
// without that check, as there is no metadata to check against.
base::Result<ImmutableBareRootMetadata> mdJournal::checkGetParams(const base::Context& ctx) const {
  TARN_ASSIGN_OR_RETURN(ImmutableBareRootMetadata head, getLatest(ctx, true));
  if (head.empty()) return head;
  TARN_ASSIGN_OR_RETURN(bool ok, isReader(ctx, *deps_.teamMemChecker, deps_.uid, *head.md, head.extra.get()));
  if (!ok) return tarnmd::ServerErrorUnauthorized();
  return head;
}

// An empty result, not an error, means that the journal has no head for the branch asked for.
base::Result<ImmutableBareRootMetadata> mdJournal::getHead(const base::Context& ctx, const BranchID& bid) const {
  TARN_ASSIGN_OR_RETURN(ImmutableBareRootMetadata head, checkGetParams(ctx));
  if (head.empty()) return head;
  if (bid == NullBranchID && branchID_ == PendingLocalSquashBranchID) {
    // The master branch as the folder sees it while the rest waits to be
    // squashed: the latest local squash.
    TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, j_.readEarliestRevision());
    TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, j_.readLatestRevision());
    if (tarnmd::Number(readLimit_) != 0 && latest >= readLimit_) latest = tarnmd::Revision{tarnmd::Number(readLimit_) - 1};
    // Walks back from the latest visible entry. If 4 is a local squash and 5 and 6 are not, it
    // reads 6, 5, 4 and returns 4. The test for rev > 0 ends the walk in an empty journal, where
    // both ends are 0.
    for (int64_t rev = tarnmd::Number(latest); rev >= tarnmd::Number(earliest) && rev > 0; --rev) {
      TARN_ASSIGN_OR_RETURN(mdIDJournalEntry entry, j_.readJournalEntry(tarnmd::Revision{rev}));
      if (entry.IsLocalSquash) return readImmutable(ctx, entry, false);
    }
    return ImmutableBareRootMetadata{};
  }
  if (head.md->BID() == bid) return head;
  return ImmutableBareRootMetadata{};
}

// Returns the revisions of one branch in order. An empty journal or another branch gives an empty
// list, except that the master branch may be asked for while the journal waits for a squash; then
// the leading local squashes are returned.
base::Result<std::vector<ImmutableBareRootMetadata>> mdJournal::getRange(const base::Context& ctx,
                                                                         const BranchID& bid,
                                                                         tarnmd::Revision start,
                                                                         tarnmd::Revision stop) const {
  TARN_ASSIGN_OR_RETURN(ImmutableBareRootMetadata head, checkGetParams(ctx));
  std::vector<ImmutableBareRootMetadata> mds;
  if (head.empty()) return mds;
  const bool squashView = bid == NullBranchID && branchID_ == PendingLocalSquashBranchID;
  if (head.md->BID() != bid && !squashView) return mds;
  // The limit hides its own revision as well: with a limit of 10, a stop of 12 becomes 9.
  if (tarnmd::Number(readLimit_) != 0 && stop >= readLimit_) stop = tarnmd::Revision{tarnmd::Number(readLimit_) - 1};
  TARN_ASSIGN_OR_RETURN(mdIDJournalRange range, j_.getEntryRange(start, stop));
  for (size_t i = 0; i < range.entries.size(); ++i) {
    const mdIDJournalEntry& entry = range.entries[i];
    // The squash view ends at the first ordinary entry, even if the range goes on.
    if (squashView && !entry.IsLocalSquash) break;
    // Skipped entries still count in i, so the expected revision stays right: in a range from 4
    // whose first entry is a squash, the next one has i = 1 and must be revision 5.
    if (bid == PendingLocalSquashBranchID && entry.IsLocalSquash) continue;
    TARN_ASSIGN_OR_RETURN(ImmutableBareRootMetadata md, readImmutable(ctx, entry, true));
    const tarnmd::Revision want{tarnmd::Number(range.first) + static_cast<int64_t>(i)};
    if (md.md->RevisionNumber() != want) {
      // Only a damaged journal gets here; the record is not handed out.
      return base::NewError(base::Format("expected revision %v, got %v", want, md.md->RevisionNumber()));
    }
    mds.push_back(std::move(md));
  }
  return mds;
}

// Looks at one entry instead of counting, which relies on local squashes lying before the ordinary
// revisions. With revisions 3 to 7 and an argument of 2, it reads entry 6: if that is no squash, 6
// and 7 both count.
base::Result<bool> mdJournal::atLeastNNonLocalSquashes(uint64_t numNonLocalSquashes) const {
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, j_.readEarliestRevision());
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, j_.readLatestRevision());
  // Revision 0 means an empty journal, which only satisfies a request for none.
  if (tarnmd::Number(latest) == 0) return numNonLocalSquashes == 0;
  const uint64_t length = static_cast<uint64_t>(tarnmd::Number(latest) - tarnmd::Number(earliest) + 1);
  if (length < numNonLocalSquashes) return false;
  // Has to return before the read below, which for 0 would ask for the entry after the latest.
  if (numNonLocalSquashes == 0) return true;
  TARN_ASSIGN_OR_RETURN(
      mdIDJournalEntry entry,
      j_.readJournalEntry(tarnmd::Revision{tarnmd::Number(latest) - static_cast<int64_t>(numNonLocalSquashes) + 1}));
  return !entry.IsLocalSquash;
}

}  // namespace libtarn
