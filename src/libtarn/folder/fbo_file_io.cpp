// A file's contents: reads, writes and truncations work on the block state's
// dirty view and write no metadata themselves; a change marks the file dirty
// for the next sync. Each body runs on its own task with a fresh lock state.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/run_unless_canceled.h"
#include "libtarn/folder/fbo_detached_work.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/md/immutable_root_metadata.h"  // IWYU pragma: keep (its pointers convert to its bases')
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/set_attr_op.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

constexpr const char* kDisableGitSpecialCase = "TARN_DISABLE_GIT_SPECIAL_CASE";

// What a read needs of its file's path, seen in place rather than built.
struct readPathCheck {
  size_t nodes = 0;
  bool valid = true;
  bool underGitDir = false;

  void operator()(const pathNode& n) {
    ++nodes;
    valid = valid && n.isValid();
    underGitDir = underGitDir || n.Name == ".git";
  }
};

}  // namespace

base::Result<int64_t> folderBranchOps::Read(const base::Context& ctx, std::shared_ptr<Node> file,
                                            std::span<uint8_t> dest, int64_t off) {
  const nodeIDText id = nodeIDOf(file.get());
  log_->CDebugf(ctx, "Read %s %d %d", id, dest.size(), off);
  base::Result<int64_t> result = [&]() -> base::Result<int64_t> {
    TARN_RETURN_IF_ERROR(checkNode(*file));
    readPathCheck check;
    nodeCache_->VisitPath(*file, check);
    // As pathFromNodeForRead's check; its path is built only for the error.
    if (check.nodes == 0 || !check.valid) {
      TARN_RETURN_IF_ERROR(pathFromNodeForRead(*file).error());
    }
    // Tools that read a repository's metadata give up badly when cut off;
    // let such reads finish a little past a cancellation. The environment is
    // read only then: every other read would walk it for nothing.
    if (check.underGitDir && std::getenv(kDisableGitSpecialCase) == nullptr) {
      (void)EnableDelayedCancellationWithGracePeriod(ctx, config_.DelayedCancellationGracePeriod());
    }
    // The caller's buffer may be gone when a cancelled body on another
    // thread ends: such a body reads into its own and the bytes are copied
    // only on success. A body on the calling thread ends before the caller.
    std::shared_ptr<std::vector<uint8_t>> own;
    std::span<uint8_t> into = dest;
    if (!WorksOnCallingThread(ctx)) {
      own = std::make_shared<std::vector<uint8_t>>(dest.size());
      into = *own;
    }
    TARN_ASSIGN_OR_RETURN(int64_t n, runForResult<int64_t>(ctx, [this, ctx, file, off, own, into]() -> base::Result<int64_t> {
      lockState lState = makeFboLockState();
      TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForReadNeedIdentify(ctx, &lState));
      return blocks_->Read(ctx, &lState, md, *file, into, off);
    }));
    if (own != nullptr) {
      const size_t got = static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(dest.size())));
      std::copy_n(own->begin(), got, dest.begin());
    }
    return n;
  }();
  const base::Error err = result.ok() ? base::Error() : result.error();
  deferLog_->CDebugf(ctx, "Read %s %d %d (n=%d) done: %+v", id, dest.size(), off, result.ok() ? *result : 0, err);
  if (err) return base::Result<int64_t>(0, err);
  return *result;
}

base::Error folderBranchOps::changeFileContents(const base::Context& ctx, const std::shared_ptr<Node>& file,
                                                std::function<base::Error(lockState*, const kmdPtr&, const markDirtyFn&)> change) {
  TARN_RETURN_IF_ERROR(checkNode(*file));
  return runDetachedUnlessCanceled(ctx, [this, ctx, file, change = std::move(change)]() -> base::Error {
    lockState lState = makeFboLockState();
    // Writers need no reader check: a writer may always write.
    TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md,
                          getMDForReadLocked(ctx, &lState, mdReadType::mdReadNeedIdentify));
    TARN_RETURN_IF_ERROR(change(&lState, md, [this, &file] { status_.addDirtyNode(file); }));
    signalWrite();
    return {};
  });
}

base::Error folderBranchOps::Write(const base::Context& ctx, std::shared_ptr<Node> file,
                                   std::span<const uint8_t> data, int64_t off) {
  const nodeIDText id = nodeIDOf(file.get());
  log_->CDebugf(ctx, "Write %s %d %d", id, data.size(), off);
  // A body on another thread owns its bytes: a cancelled caller may reuse
  // its buffer. A body on the calling thread ends before the caller.
  std::shared_ptr<const std::vector<uint8_t>> own;
  std::span<const uint8_t> bytes = data;
  if (!WorksOnCallingThread(ctx)) {
    own = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
    bytes = *own;
  }
  base::Error err = changeFileContents(
      ctx, file, [this, ctx, file, own, bytes, off](lockState* l, const kmdPtr& kmd, const markDirtyFn& markDirty) {
        return blocks_->Write(ctx, l, kmd, file, bytes, off, markDirty);
      });
  deferLog_->CDebugf(ctx, "Write %s %d %d done: %+v", id, data.size(), off, err);
  return err;
}

base::Error folderBranchOps::Truncate(const base::Context& ctx, std::shared_ptr<Node> file, uint64_t size) {
  const nodeIDText id = nodeIDOf(file.get());
  log_->CDebugf(ctx, "Truncate %s %d", id, size);
  base::Error err = changeFileContents(
      ctx, file, [this, ctx, file, size](lockState* l, const kmdPtr& kmd, const markDirtyFn& markDirty) {
        return blocks_->Truncate(ctx, l, kmd, file, size, markDirty);
      });
  deferLog_->CDebugf(ctx, "Truncate %s %d done: %+v", id, size, err);
  return err;
}

base::Error folderBranchOps::setAttrLocked(const base::Context& ctx, lockState* lState,
                                           const std::shared_ptr<Node>& node, attrChange attr,
                                           const std::function<bool(DirEntry&)>& update, const char* removedLog) {
  mdWriterLock_.AssertLocked(lState);
  TARN_ASSIGN_OR_RETURN(path p, pathFromNodeForMDWriteLocked(lState, *node));
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, getMDForWriteLockedForFilename(ctx, lState, ""));
  TARN_ASSIGN_OR_RETURN(DirEntry de, blocks_->GetDirtyEntryEvenIfDeleted(ctx, lState, md, *node));
  if (!update(de)) return {};
  const BlockPointer dirPtr = p.hasValidParent() ? p.parentPath().tailPointer() : BlockPointer();
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<setAttrOp> o, newSetAttrOp(p.tailName(), dirPtr, attr, p.tailPointer()));
  o->AddSelfUpdate(dirPtr);
  if (nodeCache_ == nullptr || !nodeCache_->IsUnlinked(*node)) {
    o->setFinalPath(p);
    dirCacheUndoFn undo = blocks_->SetAttrInDirEntryInCache(lState, p, de, o->Attr);
    return notifyAndSyncOrSignal(ctx, lState, undo, {node}, o, md);
  }
  log_->CDebugf(ctx, removedLog, p.tailPointer());
  blocks_->UpdateCachedEntryAttributesOnRemovedFile(lState, *o, de);
  return {};
}

base::Error folderBranchOps::setExLocked(const base::Context& ctx, lockState* lState,
                                         const std::shared_ptr<Node>& file, bool ex) {
  auto update = [&](DirEntry& de) {
    if (de.Type == EntryType::Sym || de.Type == EntryType::Dir) {
      log_->CDebugf(ctx, "Ignoring setex on type %s", String(de.Type));
      return false;
    }
    if (ex && de.Type == EntryType::File) {
      de.Type = EntryType::Exec;
    } else if (!ex && de.Type == EntryType::Exec) {
      de.Type = EntryType::File;
    } else {
      log_->CDebugf(ctx, "Ignoring no-op setex");
      return false;
    }
    de.Ctime = nowUnixNano();
    return true;
  };
  return setAttrLocked(ctx, lState, file, attrChange::Ex, update, "Skipping setex for a removed file %v");
}

base::Error folderBranchOps::setMtimeLocked(const base::Context& ctx, lockState* lState,
                                            const std::shared_ptr<Node>& node, base::Time mtime) {
  auto update = [&](DirEntry& de) {
    de.Mtime = mtime.UnixNano();
    de.Ctime = nowUnixNano();
    return true;
  };
  return setAttrLocked(ctx, lState, node, attrChange::Mtime, update, "Skipping setmtime for a removed file %v");
}

base::Error folderBranchOps::SetEx(const base::Context& ctx, std::shared_ptr<Node> file, bool ex) {
  const nodeIDText id = nodeIDOf(file.get());
  log_->CDebugf(ctx, "SetEx %s %t", id, ex);
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(checkNode(*file));
    return doMDWriteWithRetryUnlessCanceled(
        ctx, [this, ctx, file, ex](lockState* l) { return setExLocked(ctx, l, file, ex); });
  }();
  deferLog_->CDebugf(ctx, "SetEx %s %t done: %+v", id, ex, err);
  return err;
}

base::Error folderBranchOps::SetMtime(const base::Context& ctx, std::shared_ptr<Node> node, base::Time mtime) {
  const nodeIDText id = nodeIDOf(node.get());
  log_->CDebugf(ctx, "SetMtime %s %v", id, mtime);
  base::Error err = [&]() -> base::Error {
    TARN_RETURN_IF_ERROR(checkNode(*node));
    return doMDWriteWithRetryUnlessCanceled(
        ctx, [this, ctx, node, mtime](lockState* l) { return setMtimeLocked(ctx, l, node, mtime); });
  }();
  deferLog_->CDebugf(ctx, "SetMtime %s %v done: %+v", id, mtime, err);
  return err;
}

}  // namespace libtarn
