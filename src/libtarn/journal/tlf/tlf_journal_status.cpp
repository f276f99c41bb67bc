// A folder journal's status, and on request the paths its unflushed
// revisions touch: computed once into the unflushed path cache, or, for a
// journal holding more than 1,001 revisions, from the first 1,001 only.
#include <set>

#include "libtarn/crypto/crypto.h"
#include "libtarn/journal/disk_limiter.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/md/private_data.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

// Reports what a folder's journal holds, reading status and revisions under a shared hold of
// journalLock_ and leaving decryption and path work until that hold is released.
// getJournalStatusWithPaths drives the longer route: it takes a snapshot, answers from cached
// paths if the snapshot carries them, and otherwise decrypts the snapshot's revisions and derives
// the paths. Callers coordinate through the cache's initialization, so one that had to wait starts
// over with a fresh snapshot.
constexpr int64_t kMaxRevisionsForPaths = 1000;

// Each path once, then "..." when the list is incomplete.
std::vector<std::string> listPaths(const unflushedPathsMap& paths, bool complete) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& [rev, perRev] : paths) {
    for (const std::string& p : perRev) {
      // insert().second is true only at a path's first appearance, so if revision 3 touched a and
      // b and revision 4 touched b and c, the list holds a, b and c once each.
      if (seen.insert(p).second) out.push_back(p);
    }
  }
  if (!complete) out.push_back("...");
  return out;
}

}  // namespace

// The caller holds journalLock_. The enabled check comes before either journal is dereferenced,
// and a failure to read either end of the revision range fails the whole status.
base::Result<TLFJournalStatus> tlfJournal::getJournalStatusLocked() const {
  TARN_RETURN_IF_ERROR(checkEnabledLocked());
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, mdJournal_->readEarliestRevision());
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, mdJournal_->readLatestRevision());
  const blockAggregateInfo& info = blockJournal_->aggregateInfo();
  const auto [quotaUsed, quotaLimit] = diskLimiter_->getQuotaInfo(chargedTo_);
  TLFJournalStatus s;
  s.Dir = dir_;
  s.RevisionStart = Number(earliest);
  s.RevisionEnd = Number(latest);
  s.BranchID = mdJournal_->branchID().String();
  s.BlockOpCount = blockJournal_->length();
  s.StoredBytes = info.StoredBytes;
  s.StoredFiles = info.StoredFiles;
  s.UnflushedBytes = info.UnflushedBytes;
  s.QuotaUsedBytes = quotaUsed;
  s.QuotaLimitBytes = quotaLimit;
  s.LastFlushErr = lastFlushErr_.Message();
  return s;
}

base::Result<TLFJournalStatus> tlfJournal::getJournalStatus() {
  base::ReadGuard guard(journalLock_);
  return getJournalStatusLocked();
}

// Status, cached paths and revisions are all read under one hold of the lock, so the range fetched
// matches the RevisionStart and RevisionEnd reported with it.
base::Result<tlfJournalStatusRange> tlfJournal::getJournalStatusWithRange(const base::Context& ctx) {
  base::ReadGuard guard(journalLock_);
  tlfJournalStatusRange r;
  TARN_ASSIGN_OR_RETURN(r.status, getJournalStatusLocked());
  if (std::optional<unflushedPathsMap> cached = unflushedPaths_->getUnflushedPaths()) {
    r.cached = std::move(cached);
    return r;
  }
  // A latest revision of 0 means there are none to fetch; ibrmds then stays empty.
  if (r.status.RevisionEnd == 0) return r;
  // Both ends of the range count. From revision 5, stop is 1005: a journal ending at 1005 is read
  // whole, while one ending at 1006 is read up to 1005 and marked incomplete.
  int64_t stop = r.status.RevisionStart + kMaxRevisionsForPaths;
  if (stop < r.status.RevisionEnd) {
    r.complete = false;
  } else {
    stop = r.status.RevisionEnd;
  }
  TARN_ASSIGN_OR_RETURN(r.ibrmds, mdJournal_->getRange(ctx, mdJournal_->branchID(),
                                                       tarnmd::Revision{r.status.RevisionStart},
                                                       tarnmd::Revision{stop}));
  return r;
}

// Takes no journal lock itself. The handle is built from the first revision and shared by the
// rest, so all entries must belong to one folder. Any entry that fails to decrypt fails the whole
// batch, which is why changesOf passes revisions singly.
base::Result<std::vector<unflushedPathMDInfo>> tlfJournal::getUnflushedPathMDInfos(
    const base::Context& ctx, const std::vector<ImmutableBareRootMetadata>& ibrmds) {
  std::vector<unflushedPathMDInfo> infos;
  // front() below needs at least one element.
  if (ibrmds.empty()) return infos;
  TARN_ASSIGN_OR_RETURN(tlf::Handle bareHandle, ibrmds.front().MakeBareTlfHandleWithExtra());
  TARN_ASSIGN_OR_RETURN(TlfHandle handle, MakeTlfHandle(ctx, bareHandle, *config_->usernameGetter()));
  auto sharedHandle = std::make_shared<const TlfHandle>(std::move(handle));
  std::shared_ptr<BlockCache> bcache = config_->BlockCache();
  std::shared_ptr<BlockOps> bops = config_->BlockOps();
  std::shared_ptr<mdDecryptionKeyGetter> keys = config_->mdDecryptionKeyGetter();
  std::shared_ptr<blockChangesReader> changesReader = config_->BlockChangesReader();
  // The changes reader goes in as a raw pointer, so the shared_ptr locals above have to live until
  // the loop is done.
  const privateDataReaders readers{*codec_,           crypto_->cryptoPure(), *bcache, *bops, *keys,
                                   InitMode::Default, changesReader.get(),   *log_};
  for (const ImmutableBareRootMetadata& ibrmd : ibrmds) {
    if (ibrmd.empty()) return base::NewError("MutableBareRootMetadataNoImplError");
    auto rmd = std::make_shared<RootMetadata>(makeRootMetadata(ibrmd.md, ibrmd.extra, sharedHandle));
    TARN_ASSIGN_OR_RETURN(PrivateMetadata pmd,
                          decryptMDPrivateData(ctx, readers, uid_, rmd->GetSerializedPrivateMetadata(), *rmd, rmd));
    infos.push_back(unflushedPathMDInfo{.revision = ibrmd.md->RevisionNumber(),
                                        .kmd = rmd,
                                        .pmd = std::move(pmd),
                                        .localTimestamp = ibrmd.localTimestamp});
  }
  return infos;
}

base::Result<TLFJournalStatus> tlfJournal::getJournalStatusWithPaths(const base::Context& ctx,
                                                                     chainsPathPopulator& populator) {
  // The cache keeps the populator for later puts; the folder's engine,
  // which owns it, outlives its calls here.
  std::shared_ptr<chainsPathPopulator> shared(std::shared_ptr<void>(), &populator);
  for (;;) {
    TARN_ASSIGN_OR_RETURN(tlfJournalStatusRange r, getJournalStatusWithRange(ctx));
    if (r.cached) {
      r.status.UnflushedPaths = listPaths(*r.cached, true);
      return r.status;
    }
    // A partial result stays out of the cache, since cached paths are listed as complete, without
    // the closing "...".
    if (!r.complete) {
      log_->CDebugf(ctx, "Making incomplete unflushed path cache");
      TARN_ASSIGN_OR_RETURN(std::vector<unflushedPathMDInfo> infos, getUnflushedPathMDInfos(ctx, r.ibrmds));
      unflushedPathsMap paths;
      TARN_RETURN_IF_ERROR(addUnflushedPaths(ctx, writer(), populator, infos, paths));
      r.status.UnflushedPaths = listPaths(paths, false);
      return r.status;
    }
    // Only the pointer is copied under the lock; the possible wait in startInitializeOrWait
    // happens without it, so journal writers aren't held up meanwhile.
    std::shared_ptr<unflushedPathCache> cache;
    {
      base::ReadGuard guard(journalLock_);
      cache = unflushedPaths_;
    }
    TARN_ASSIGN_OR_RETURN(bool doInit, cache->startInitializeOrWait(ctx));
    if (!doInit) {
      log_->CDebugf(ctx, "Waited for unflushed paths initialization, trying again to get the status");
      continue;
    }
    bool initialized = false;
    // The lambda keeps the early returns of the macros inside it, so that a failed decryption or
    // initialization still reaches the abort below.
    base::Result<TLFJournalStatus> result = [&]() -> base::Result<TLFJournalStatus> {
      TARN_ASSIGN_OR_RETURN(std::vector<unflushedPathMDInfo> infos, getUnflushedPathMDInfos(ctx, r.ibrmds));
      TARN_ASSIGN_OR_RETURN(unflushedPathCache::initializeResult init,
                            cache->initialize(ctx, writer(), shared, infos));
      initialized = init.initialized;
      r.status.UnflushedPaths = listPaths(init.paths, true);
      return r.status;
    }();
    // Once startInitializeOrWait has handed this call the initialization, it must end in either
    // success or an abort. When initialize declines without an error, the paths it computed are
    // still returned to this caller.
    if (!initialized) cache->abortInitialization();
    return result;
  }
}

}  // namespace libtarn
