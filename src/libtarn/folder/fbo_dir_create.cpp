// Creating directories, files and symbolic links. A create writes no
// revision: the new entry goes into the cached view of its directory and the
// new block into the dirty block cache until the next sync; only an
// exclusive file create syncs before it returns. A create that fails takes
// back everything it put in place.
#include <memory>
#include <string>

#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/config/config.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/fbo_block_state.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/vevuv/charged_to.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Names a directory cannot hold whatever the platform: they would name the
// directory itself, its parent, or a path of several parts.
bool isUsableEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Runs the clean-up of a create on every way out unless disarmed.
class cleanupOnError {
 public:
  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void Run() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
    steps_.clear();
  }
  void Disarm() { steps_.clear(); }
  ~cleanupOnError() { Run(); }

 private:
  std::vector<std::function<void()>> steps_;
};

// A new entry's name must be free in its directory, unsynced changes
// included. Only that name is looked at, so that a create costs the same
// however many entries the directory holds.
base::Error checkNameFree(const base::Context& ctx, fboBlockState& blocks, lockState* lState,
                          const ImmutableRootMetadataPtr& md, const path& dir, const std::string& name) {
  base::Result<DirEntry> taken = blocks.GetDirtyChildEntry(ctx, lState, md, dir, name);
  if (taken.ok()) return NameExistsError(name);
  if (base::isType<NoSuchNameError>(taken.error())) return {};
  return taken.error();
}

}  // namespace

base::Error folderBranchOps::checkNewEntryName(const std::string& name) {
  if (!isUsableEntryName(name)) return InvalidEntryNameError(name);
  TARN_RETURN_IF_ERROR(checkDisallowedPrefixes(name, config_.Mode()));
  const uint32_t maxNameBytes = config_.MaxNameBytes();
  if (name.size() > maxNameBytes) return NameTooLongError(name, maxNameBytes);
  return {};
}

base::Result<folderBranchOps::newEntry> folderBranchOps::createEntryLocked(const base::Context& ctx,
                                                                           lockState* lState,
                                                                           const std::shared_ptr<Node>& dir,
                                                                           const std::string& name, EntryType type,
                                                                           Excl excl) {
  mdWriterLock_.AssertLocked(lState);
  TARN_RETURN_IF_ERROR(checkNewEntryName(name));
  TARN_RETURN_IF_ERROR(checkForUnlinkedDir(*dir));
  TARN_ASSIGN_OR_RETURN(std::string filename, canonicalPath(ctx, *dir, name));
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForWriteLockedForFilename(ctx, lState, filename));
  TARN_ASSIGN_OR_RETURN(path dirPath, pathFromNodeForMDWriteLocked(lState, *dir));
  TARN_RETURN_IF_ERROR(checkNameFree(ctx, *blocks_, lState, md, dirPath, name));
  TARN_RETURN_IF_ERROR(checkNewDirSize(ctx, lState, md, dirPath, name));

  TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> co, newCreateOp(name, dirPath.tailPointer(), type));
  co->setFinalPath(dirPath);
  std::shared_ptr<Block> newBlock;
  if (type == EntryType::Dir) {
    newBlock = std::make_shared<DirBlock>();
  } else {
    newBlock = std::make_shared<FileBlock>();
  }
  TARN_ASSIGN_OR_RETURN(tarnblock::ID newID, config_.cryptoPure()->MakeTemporaryBlockID());
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(oxbeam1::UserOrTeamID chargedTo, chargedToForTLF(ctx, *vevuv, *vevuv, md->GetTlfHandle()));
  BlockPointer newPtr;
  newPtr.ID = newID;
  newPtr.KeyGen = md->LatestKeyGeneration();
  newPtr.DataVer = config_.DataVersion();
  newPtr.DirectType = BlockDirectType::Direct;
  newPtr.Context.Creator = chargedTo;
  co->AddRefBlock(newPtr);
  co->AddSelfUpdate(dirPath.tailPointer());

  TARN_ASSIGN_OR_RETURN(std::shared_ptr<Node> node, nodeCache_->GetOrCreate(newPtr, name, dir));
  const BranchName& branch = folderBranch_.Branch;
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<DirtyBlockCache> dirtyCache, CheckedDirtyBlockCache(config_));
  TARN_RETURN_IF_ERROR(dirtyCache->Put(folderBranch_.Tlf, newPtr, branch, newBlock));

  DirEntry de;
  static_cast<BlockPointer&>(de) = newPtr;
  de.Type = type;
  de.Mtime = nowUnixNano();
  de.Ctime = de.Mtime;
  dirCacheUndoFn undo = blocks_->AddDirEntryInCache(lState, dirPath, name, de);
  dirOps_.push_back(cachedDirOp{co, {dir, node}});
  const bool newlyDirty = status_.addDirtyNode(dir);

  bool fileDirtied = false;
  cleanupOnError cleanup;
  cleanup.Add([this, lState, dir, newlyDirty, undo, newPtr, branch, node, dirtyCache, &fileDirtied] {
    if (newlyDirty) status_.rmDirtyNode(dir);
    dirOps_.pop_back();
    // The directory's record of the entry goes first: a lookup between the
    // two would find the new entry without the file's record.
    if (undo) undo(lState);
    if (fileDirtied) (void)blocks_->ClearCacheInfo(lState, nodeCache_->PathFromNode(*node));
    (void)dirtyCache->Delete(folderBranch_.Tlf, newPtr, branch);
  });

  if (type != EntryType::Dir) {
    // A write of nothing makes the new file dirty, so that the next sync
    // writes its first block although no byte was written.
    TARN_RETURN_IF_ERROR(blocks_->Write(ctx, lState, md, node, {}, 0, {}));
    fileDirtied = true;
  }
  TARN_RETURN_IF_ERROR(notifyOneOp(ctx, lState, co, md, false));

  if (excl == Excl::Unset) {
    TARN_RETURN_IF_ERROR(syncDirUpdateOrSignal(ctx, lState));
  } else if (base::Error err = syncDirOpsNowLocked(ctx, lState, true)) {
    if (!base::causeIs<NoUpdatesWhileDirtyError>(err)) return err;
    // Another device wrote first: take this entry back, write what else is
    // cached, apply the newer revisions and let the write path run the
    // create again on top of them.
    log_->CDebugf(ctx, "Clearing dirty entry before applying new updates for exclusive write");
    cleanup.Run();
    TARN_RETURN_IF_ERROR(syncAllLocked(ctx, lState, false));
    TARN_RETURN_IF_ERROR(getAndApplyMDUpdates(
        ctx, lState, [this](const base::Context& c, lockState* l, const std::vector<ImmutableRootMetadataPtr>& rmds) {
          return applyMDUpdatesLocked(c, l, rmds);
        }));
    return ExclOnUnmergedError();
  }
  cleanup.Disarm();
  return newEntry{std::move(node), std::move(de)};
}

base::Result<DirEntry> folderBranchOps::createLinkLocked(const base::Context& ctx, lockState* lState,
                                                         const std::shared_ptr<Node>& dir,
                                                         const std::string& fromName, const std::string& toPath) {
  mdWriterLock_.AssertLocked(lState);
  TARN_RETURN_IF_ERROR(checkNewEntryName(fromName));
  TARN_RETURN_IF_ERROR(checkForUnlinkedDir(*dir));
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForWriteLockedForFilename(ctx, lState, ""));
  TARN_ASSIGN_OR_RETURN(path dirPath, pathFromNodeForMDWriteLocked(lState, *dir));
  TARN_RETURN_IF_ERROR(checkNameFree(ctx, *blocks_, lState, md, dirPath, fromName));
  TARN_RETURN_IF_ERROR(checkNewDirSize(ctx, lState, md, dirPath, fromName));

  TARN_ASSIGN_OR_RETURN(std::shared_ptr<createOp> co, newCreateOp(fromName, dirPath.tailPointer(), EntryType::Sym));
  co->setFinalPath(dirPath);
  co->AddSelfUpdate(dirPath.tailPointer());

  DirEntry de;
  de.Type = EntryType::Sym;
  de.Size = toPath.size();
  de.SymPath = toPath;
  de.Mtime = nowUnixNano();
  de.Ctime = de.Mtime;
  dirCacheUndoFn undo = blocks_->AddDirEntryInCache(lState, dirPath, fromName, de);
  TARN_RETURN_IF_ERROR(notifyAndSyncOrSignal(ctx, lState, undo, {dir}, co, md));
  return de;
}

base::Result<folderBranchOps::lookupResult> folderBranchOps::CreateDir(const base::Context& ctx,
                                                                       std::shared_ptr<Node> dir, std::string name) {
  const nodeIDText id = nodeIDOf(dir.get());
  log_->CDebugf(ctx, "CreateDir %s %s", id, name);
  auto made = std::make_shared<newEntry>();
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(checkNode(*dir));
    return doMDWriteWithRetryUnlessCanceled(ctx, [this, ctx, dir, name, made](lockState* l) -> base::Error {
      TARN_ASSIGN_OR_RETURN(*made, createEntryLocked(ctx, l, dir, name, EntryType::Dir, Excl::Unset));
      return {};
    });
  }();
  deferLog_->CDebugf(ctx, "CreateDir %s %s done: %v %+v", id, name, nodeIDOf(err ? nullptr : made->node.get()),
                     err);
  if (err) return err;
  return lookupResult{made->node, made->de};
}

base::Result<folderBranchOps::lookupResult> folderBranchOps::CreateFile(const base::Context& ctx,
                                                                        std::shared_ptr<Node> dir, std::string name,
                                                                        bool isExec, Excl excl) {
  const nodeIDText id = nodeIDOf(dir.get());
  log_->CDebugf(ctx, "CreateFile %s %s isExec=%v Excl=%s", id, name, isExec, excl);
  auto made = std::make_shared<newEntry>();
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(checkNode(*dir));
    const EntryType type = isExec ? EntryType::Exec : EntryType::File;
    Excl mode = excl;
    if (mode == Excl::Set && journalEnabled()) {
      // The journal puts the revision later, maybe on a conflict branch, so
      // exclusivity cannot be promised.
      log_->CDebugf(ctx, "Exclusive create status is being discarded.");
      mode = Excl::Unset;
    }
    if (mode == Excl::Set) TARN_RETURN_IF_ERROR(cr_->Wait(ctx));
    return doMDWriteWithRetryUnlessCanceled(ctx, [this, ctx, dir, name, type, mode, made](lockState* l) -> base::Error {
      TARN_ASSIGN_OR_RETURN(*made, createEntryLocked(ctx, l, dir, name, type, mode));
      return {};
    });
  }();
  deferLog_->CDebugf(ctx, "CreateFile %s %s isExec=%v Excl=%s done: %v %+v", id, name, isExec, excl,
                     nodeIDOf(err ? nullptr : made->node.get()), err);
  if (err) return err;
  return lookupResult{made->node, made->de};
}

base::Result<EntryInfo> folderBranchOps::CreateLink(const base::Context& ctx, std::shared_ptr<Node> dir,
                                                    std::string fromName, std::string toPath) {
  const nodeIDText id = nodeIDOf(dir.get());
  log_->CDebugf(ctx, "CreateLink %s %s -> %s", id, fromName, toPath);
  auto made = std::make_shared<DirEntry>();
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(checkNode(*dir));
    return doMDWriteWithRetryUnlessCanceled(ctx, [this, ctx, dir, fromName, toPath, made](lockState* l) -> base::Error {
      TARN_ASSIGN_OR_RETURN(*made, createLinkLocked(ctx, l, dir, fromName, toPath));
      return {};
    });
  }();
  deferLog_->CDebugf(ctx, "CreateLink %s %s -> %s done: %+v", id, fromName, toPath, err);
  if (err) return err;
  return static_cast<const EntryInfo&>(*made);
}

}  // namespace libtarn
