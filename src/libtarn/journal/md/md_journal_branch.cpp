// Rewriting the whole metadata journal: converting its revisions to a
// branch, and replacing a branch by the one revision that resolved it. Both
// build the new ordering layer in a temporary directory, swap directories
// and delete what only the old layer used; the records stay in "mds".
#include "ioutil/fs.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_cache.h"
#include "libtarn/md/root_metadata.h"
#include "logger/logger.h"

namespace libtarn {

// Puts next where current was, with oldDir as the parking place for current. Each move hands back
// the directory its layer came from, so the first call yields the journal's own path and the
// second one targets it. With the journal at J and the new layer at T, current goes from J to
// oldDir, then next from T to J. The two objects themselves are not exchanged here; that is left
// to the caller.
base::Error mdJournal::swapIDJournals(const base::Context& ctx, mdIDJournal& current, mdIDJournal& next,
                                      const std::string& oldDir) {
  // Dropped before anything moves, so that a head taken from the outgoing layer cannot outlast it.
  head_.reset();
  TARN_ASSIGN_OR_RETURN(std::string previous, current.move(oldDir));
  log_->CDebugf(ctx, "Moved old journal from %s to %s", previous, oldDir);
  base::Result<std::string> tempDir = next.move(previous);
  if (!tempDir.ok()) {
    // The old layer goes back, so that the journal stays as it was; a crash
    // in between is mended at the next open instead.
    if (base::Result<std::string> back = current.move(previous); !back.ok()) {
      log_->CWarningf(ctx, "Couldn't move the old journal back from %s to %s: %+v", oldDir, previous, back.error());
    }
    // The error that stopped the swap is returned even when moving back failed too; that second
    // failure only reaches the log.
    return tempDir.error();
  }
  log_->CDebugf(ctx, "Moved new journal from %s to %s", *tempDir, previous);
  return {};
}

// Needs a journal on NullBranchID and a bid that is not null. rewriteToBranch does the work and
// changes cleanup as it goes: up to the swap it names the temporary directory and the new records,
// afterwards the old layer's directory and the old records. The same removal code below therefore
// undoes a failed rewrite and finishes a successful one.
base::Error mdJournal::convertToBranch(const base::Context& ctx, const BranchID& bid, tarncrypto::Signer& signer,
                                       const tarncodec::Codec& codec, const tlf::ID& tlfID, MDCache& mdcache) {
  if (branchID_ != NullBranchID) {
    return base::NewError(base::Format("convertToBranch called with j.branchID=%s", branchID_));
  }
  if (bid == NullBranchID) return base::NewError("convertToBranch called with null branchID");
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, j_.readEarliestRevision());
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, j_.readLatestRevision());
  log_->CDebugf(ctx, "rewriting MDs %s to %s", earliest, latest);
  TARN_ASSIGN_OR_RETURN(mdIDJournalRange range, j_.getEntryRange(earliest, latest));
  log_->CDebugf(ctx, "New branch ID=%s", bid);

  TARN_ASSIGN_OR_RETURN(std::string tempDir, ioutil::TempDir(dir_, "md_journal"));
  log_->CDebugf(ctx, "Using temp dir %s for rewriting", tempDir);
  rewriteCleanup cleanup{.dir = tempDir};
  base::Error err = rewriteToBranch(ctx, bid, signer, codec, tlfID, mdcache, range, tempDir, cleanup);
  log_->CDebugf(ctx, "Removing temp dir %s and %d old MDs", cleanup.dir, cleanup.mdsToRemove.size());
  // The records first: a layer left behind tells the next open that
  // records may be left with it.
  for (const tarnmd::ID& id : cleanup.mdsToRemove) {
    // Failures to remove are logged and not returned, since err already says whether the
    // conversion took effect.
    if (base::Error removeErr = removeMD(id)) {
      log_->CWarningf(ctx, "Error when removing old MD %s: %+v", id, removeErr);
    }
  }
  if (base::Error removeErr = ioutil::RemoveAll(cleanup.dir)) {
    log_->CWarningf(ctx, "Error when removing temp dir %s: %+v", cleanup.dir, removeErr);
  }
  return err;
}

// Walks from the oldest entry to the newest, because a rewritten revision gets a new ID that its
// successor has to name as previous root. With revisions 1 and 2 stored as A1 and A2, revision 1
// becomes B1, then revision 2 gets B1 as previous root and becomes B2. The old records are not
// touched here, so an error before the swap leaves the old layer with what it names.
base::Error mdJournal::rewriteToBranch(const base::Context& ctx, const BranchID& bid, tarncrypto::Signer& signer,
                                       const tarncodec::Codec& codec, const tlf::ID& tlfID, MDCache& mdcache,
                                       const mdIDJournalRange& range, const std::string& tempDir,
                                       rewriteCleanup& cleanup) {
  TARN_ASSIGN_OR_RETURN(mdIDJournal newJ, makeMdIDJournal(deps_.codec, tempDir));
  std::vector<tarnmd::ID> rewrittenOldIDs;
  tarnmd::ID prevID;
  for (const mdIDJournalEntry& entry : range.entries) {
    TARN_ASSIGN_OR_RETURN(mdAndExtra md, getMDAndExtra(ctx, entry, true));
    const tarnmd::Revision rev = md.md->RevisionNumber();
    // A kept squash has the same ID as before, so prevID is not set for it. With squashes at 1 and
    // 2 and an ordinary revision 3, prevID is still empty at 3, which keeps its previous root.
    if (bid == PendingLocalSquashBranchID && entry.IsLocalSquash) {
      log_->CDebugf(ctx, "Preserving local squash %s", entry.ID);
      TARN_RETURN_IF_ERROR(newJ.append(rev, entry));
      continue;
    }
    md.md->SetUnmerged();
    md.md->SetBranchID(bid);
    if (base::Error err = md.md->SignWriterMetadataInternally(ctx, *deps_.codec, signer)) {
      log_->CDebugf(ctx, "Early exit %d %+v", rev, err);
      return err;
    }
    if (!prevID.empty()) {
      log_->CDebugf(ctx, "Old prev root of rev=%s is %s", rev, md.md->GetPrevRoot());
      log_->CDebugf(ctx, "Changing prev root of rev=%s to %s", rev, prevID);
      md.md->SetPrevRoot(prevID);
    }
    TARN_ASSIGN_OR_RETURN(tarnmd::ID newID, putMD(*md.md));
    // Noted as soon as the record exists, so that an error in a later step or revision takes it
    // away again.
    cleanup.mdsToRemove.push_back(newID);
    mdIDJournalEntry newEntry = entry;
    newEntry.ID = newID;
    // The remaining fields, such as BlockMarker, carry over. For a bid other than
    // PendingLocalSquashBranchID, squashes come through here too and lose their mark.
    newEntry.IsLocalSquash = false;
    TARN_RETURN_IF_ERROR(newJ.append(rev, newEntry));

    // A hit for the same revision number can be other metadata, so it is replaced only if its ID
    // is this entry's. A miss or a mismatch is no error; the loop goes on.
    base::Result<ImmutableRootMetadataPtr> cached = mdcache.Get(tlfID, rev, NullBranchID);
    if (cached.ok() && *cached != nullptr && (*cached)->MdID() == entry.ID) {
      TARN_ASSIGN_OR_RETURN(RootMetadata copy, (*cached)->md().deepCopy(codec));
      RootMetadata replaced = makeRootMetadata(md.md, copy.extraShared(),
                                               std::make_shared<const TlfHandle>(copy.GetTlfHandle()));
      replaced.Data() = copy.Data();
      // Replace is also given the old branch, NullBranchID, so the cached revision moves to bid
      // instead of staying under both.
      TARN_RETURN_IF_ERROR(mdcache.Replace(
          MakeImmutableRootMetadata(std::make_shared<const RootMetadata>(std::move(replaced)),
                                    (*cached)->LastModifyingWriterVerifyingKey(), newID, md.timestamp, false),
          NullBranchID));
    } else {
      const tarnmd::ID cachedID = cached.ok() && *cached != nullptr ? (*cached)->MdID() : tarnmd::ID();
      log_->CDebugf(ctx, "Not cache-replacing rev=%d: old ID=%s, entry.ID=%s, err=%+v", rev, cachedID, entry.ID,
                    cached.ok() ? base::Error() : cached.error());
    }
    log_->CDebugf(ctx, "Changing ID for rev=%s from %s to %s", rev, entry.ID, newID);
    rewrittenOldIDs.push_back(entry.ID);
    prevID = newID;
  }

  const std::string oldDir = tempDir + ".old";
  TARN_RETURN_IF_ERROR(swapIDJournals(ctx, j_, newJ, oldDir));
  // From here the old layer and the records only it named go.
  cleanup = rewriteCleanup{.dir = oldDir, .mdsToRemove = std::move(rewrittenOldIDs)};
  // newJ already sits in the journal's own directory; layer and branch ID have to change together,
  // as later calls compare their bid with branchID_.
  j_ = std::move(newJ);
  branchID_ = bid;
  return {};
}

base::Result<tarnmd::ID> mdJournal::resolveAndClear(const base::Context& ctx, tarncrypto::Signer& signer,
                                                    encryptionKeyGetter& ekg, BlockSplitter& bsplit,
                                                    MDCache& mdcache, const BranchID& bid, RootMetadata& rmd,
                                                    uint64_t blockMarker) {
  log_->CDebugf(ctx, "Resolve and clear, branch %s, resolve rev %d", bid, rmd.GetBareRootMetadata().RevisionNumber());
  base::Result<tarnmd::ID> id = resolveAndClearUnlogged(ctx, signer, ekg, bsplit, mdcache, bid, rmd, blockMarker);
  if (!id.ok()) deferLog_->CDebugf(ctx, "Resolving journal for branch %s failed with %+v", bid, id.error());
  return id;
}

// Checks the request before touching the disk: the resolution itself must be master branch
// metadata, while bid must be the branch the journal is on. resolveInto turns cleanupDir from the
// temporary directory into the old layer's once the swap is done, so the removal below fits both
// outcomes.
base::Result<tarnmd::ID> mdJournal::resolveAndClearUnlogged(const base::Context& ctx, tarncrypto::Signer& signer,
                                                            encryptionKeyGetter& ekg, BlockSplitter& bsplit,
                                                            MDCache& mdcache, const BranchID& bid,
                                                            RootMetadata& rmd, uint64_t blockMarker) {
  const BranchID rmdBID = rmd.GetBareRootMetadata().BID();
  if (rmdBID != NullBranchID) return base::NewError(base::Format("Resolution MD has branch ID: %s", rmdBID));
  if (bid == NullBranchID) return base::NewError("Cannot resolve master branch");
  if (branchID_ != bid) {
    return base::NewError(base::Format("Resolve and clear for branch %s while on branch %s", bid, branchID_));
  }
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, j_.readEarliestRevision());
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, j_.readLatestRevision());

  TARN_ASSIGN_OR_RETURN(std::string tempDir, ioutil::TempDir(dir_, "md_journal"));
  log_->CDebugf(ctx, "Using temp dir %s for new IDs", tempDir);
  std::string cleanupDir = tempDir;
  base::Result<tarnmd::ID> id =
      resolveInto(ctx, signer, ekg, bsplit, mdcache, bid, rmd, blockMarker, earliest, latest, tempDir, cleanupDir);
  log_->CDebugf(ctx, "Removing temp dir %s", cleanupDir);
  if (base::Error err = ioutil::RemoveAll(cleanupDir)) {
    log_->CWarningf(ctx, "Error when removing temp dir %s: %+v", cleanupDir, err);
  }
  return id;
}

// Builds the outcome in a second mdJournal that shares dir_ but orders its entries in tempDir, so
// j_ stays as it was while put runs. On PendingLocalSquashBranchID with squashes at 1 and 2 and
// branch revisions 3 to 5, entries 1 and 2 are copied, the resolution is put after them, and the
// old 3 to 5 are removed.
base::Result<tarnmd::ID> mdJournal::resolveInto(const base::Context& ctx, tarncrypto::Signer& signer,
                                                encryptionKeyGetter& ekg, BlockSplitter& bsplit, MDCache& mdcache,
                                                const BranchID& bid, RootMetadata& rmd, uint64_t blockMarker,
                                                tarnmd::Revision earliest, tarnmd::Revision latest,
                                                const std::string& tempDir, std::string& cleanupDir) {
  TARN_ASSIGN_OR_RETURN(mdIDJournal newIDJournal, makeMdIDJournal(deps_.codec, tempDir));
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<mdJournal> other,
                        makeMDJournalWithIDJournal(ctx, deps_, tlfID_, mdVer_, dir_, std::move(newIDJournal),
                                                   log_.get()));

  tarnmd::Revision branchStart = earliest;
  if (bid == PendingLocalSquashBranchID) {
    for (; branchStart <= latest; branchStart = tarnmd::Revision{tarnmd::Number(branchStart) + 1}) {
      TARN_ASSIGN_OR_RETURN(mdIDJournalEntry entry, j_.readJournalEntry(branchStart));
      if (!entry.IsLocalSquash) break;
      log_->CDebugf(ctx, "Preserving entry %s", entry.ID);
      TARN_RETURN_IF_ERROR(other->j_.append(branchStart, entry));
    }
  }
  // The true marks the resolution as a local squash, so a later rewrite for
  // PendingLocalSquashBranchID can keep it.
  TARN_ASSIGN_OR_RETURN(tarnmd::ID id, other->put(ctx, signer, ekg, bsplit, rmd, true, blockMarker));

  // Read before the swap, while j_ is still the layer that lists the branch.
  TARN_ASSIGN_OR_RETURN(mdIDJournalRange branch, j_.getEntryRange(branchStart, latest));
  const std::string oldDir = tempDir + ".old";
  TARN_RETURN_IF_ERROR(swapIDJournals(ctx, j_, other->j_, oldDir));
  // The three members belong together: with j_ alone, the new layer would be paired with the old
  // branch ID. The old layer ends up in other, which goes away on return.
  std::swap(j_, other->j_);
  std::swap(branchID_, other->branchID_);
  std::swap(lastMdID_, other->lastMdID_);
  // The resolution is in place. The branch's records go before the old
  // layer that names them, which tells the next open what to collect if
  // this is cut short.
  log_->CDebugf(ctx, "Clearing journal for branch %s", bid);
  for (const mdIDJournalEntry& entry : branch.entries) {
    if (base::Error err = removeMD(entry.ID)) {
      log_->CWarningf(ctx, "Error when removing old MD %s: %+v", entry.ID, err);
    }
  }
  cleanupDir = oldDir;
  // Cached under bid, these revisions would outlive the records removed above.
  for (int64_t rev = tarnmd::Number(branchStart); rev <= tarnmd::Number(latest); ++rev) {
    mdcache.Delete(tlfID_, tarnmd::Revision{rev}, bid);
  }
  return id;
}

}  // namespace libtarn
