// The getters of a folder's block state: dirty cache, clean cache, fetch.

#include "base/fatal.h"
#include "base/format.h"
#include "base/task_group.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/reporter/notifications.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/util/data_version.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// A parallel read runs on a task that does not own the lock state of the thread holding the lock,
// so it passes null, and the lock cannot be asserted for it. A non-null state here means the
// caller mixed up the two ways of reading, which ends the process.
void requireNoLockState(lockState* lState, const char* op) {
  if (lState != nullptr) base::Fatal(base::Format("Non-nil lState passed to %s with blockReadParallel", op));
}

// Tells the reporter a file read started and, on every way out, finished.
class readNotifier {
 public:
  // Whether the path can be reported is decided once, here, so a start is matched by a finish even
  // though two separate calls send them. The object keeps references to the config, context and
  // path, so all three must outlive it; as a local of the fetching method, it does not outlast its
  // arguments.
  readNotifier(Config& config, const base::Context& ctx, const path& p)
      : config_(config), ctx_(ctx), p_(p), on_(p.isValidForNotification()) {
    if (on_) config_.Reporter()->Notify(ctx_, readNotification(p_, false));
  }
  ~readNotifier() {
    if (on_) config_.Reporter()->Notify(ctx_, readNotification(p_, true));
  }
  // A copy would send a second finish from its own destructor.
  readNotifier(const readNotifier&) = delete;
  readNotifier& operator=(const readNotifier&) = delete;

 private:
  Config& config_;
  const base::Context& ctx_;
  const path& p_;
  const bool on_;
};

}  // namespace

// Without a dirty cache in the config the answer is false, which makes the write getters treat the
// block as clean and copy it. The local shared_ptr keeps the cache alive for the length of the
// call.
bool folderBlockOps::isDirtyInCache(const BlockPointer& ptr, const BranchName& branch) const {
  std::shared_ptr<DirtyBlockCache> dirtyCache = config_.DirtyBlockCache();
  return dirtyCache && dirtyCache->IsDirty(id(), ptr, branch);
}

// Gives back the cached object itself on a hit, not a copy, so a caller that wants to change the
// block has to copy it first, as getFileBlockLocked and getDirLocked do. Except for
// blockReadParallel, the caller must hold blockLock_ in some mode. The lock may be let go during a
// fetch, so block state read before the call can be out of date after it.
base::Result<std::shared_ptr<Block>> folderBlockOps::getBlockHelperLocked(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const BlockPointer& ptr, const BranchName& branch,
    const makeNewBlock& newBlock, BlockCacheLifetime lifetime, const path& p, blockReqType rtype) {
  if (rtype == blockReadParallel) {
    requireNoLockState(lState, "getBlockHelperLocked");
  } else {
    blockLock_.AssertAnyLocked(lState);
  }
  // Checked before either cache is asked, so a malformed pointer causes no lookup, no prefetch and
  // no fetch.
  if (!ptr.IsValid()) return InvalidBlockRefError(ptr.Ref());

  // The dirty cache comes first because a pointer can be in both caches, and the dirty one holds
  // the local changes a reader must see.
  if (std::shared_ptr<DirtyBlockCache> dirtyCache = config_.DirtyBlockCache()) {
    if (std::shared_ptr<Block> dirty = dirtyCache->Find(id(), ptr, branch)) return dirty;
  }
  // A failed lookup and a null block both count as a miss and fall through to the fetch, so a
  // cache error is not reported to the caller.
  if (base::Result<CachedBlock> cached = config_.BlockCache()->GetWithPrefetch(ptr); cached.ok() && cached->block) {
    // Lets the blocks it points to be prefetched; a failure costs only that.
    // Once they were, a hit hands nothing to another thread.
    if (!cached->hasPrefetched) {
      (void)config_.BlockOps()->BlockRetriever().CacheAndPrefetch(ctx, ptr, cached->block, kmd, kOnDemandPriority,
                                                                   cached->lifetime, false);
    }
    // Shared and immutable: only blockWrite callers change blocks, and they
    // get copies of clean ones.
    return std::const_pointer_cast<Block>(cached->block);
  }

  // Runs before the notifier exists, so a block refused for its data version is not announced as a
  // read.
  if (base::Error err = checkDataVersion(&config_, p, ptr)) return err;
  // Made only after both caches have missed, so a cache hit stays silent. It lives until the
  // method returns, which sends the finish after a failed Get as well.
  readNotifier notify(config_, ctx, p);
  // The caller's newBlock picks the concrete kind, and Get fills that object in place. On an error
  // the half-made block is dropped with it.
  std::shared_ptr<Block> block = newBlock();
  base::Error err;
  auto fetch = [&](lockState*) { err = config_.BlockOps()->Get(ctx, kmd, ptr, *block, lifetime); };
  // A parallel read has no lock state to unlock with, and a lookup keeps the lock throughout. The
  // other kinds go through DoRUnlockedIfPossible, so a slow fetch under a shared hold does not
  // shut writers out.
  if (rtype == blockReadParallel || rtype == blockLookup) {
    fetch(lState);
  } else {
    blockLock_.DoRUnlockedIfPossible(lState, fetch);
  }
  if (err) return err;
  return block;
}

// Narrows the generic block to a file block. A fetch fills a new FileBlock, but a cache hit can be
// of either kind, so the cast is what catches a pointer to a directory; the error then names the
// pointer, branch and path.
base::Result<std::shared_ptr<FileBlock>> folderBlockOps::getFileBlockHelperLocked(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const BlockPointer& ptr, const BranchName& branch,
    const path& p, blockReqType rtype) {
  if (rtype == blockReadParallel) {
    requireNoLockState(lState, "getFileBlockHelperLocked");
  } else {
    blockLock_.AssertAnyLocked(lState);
  }
  base::Result<std::shared_ptr<Block>> block = getBlockHelperLocked(
      ctx, lState, kmd, ptr, branch, [] { return NewFileBlock(); }, BlockCacheLifetime::Transient, p, rtype);
  if (!block.ok()) return block.error();
  auto fblock = std::dynamic_pointer_cast<FileBlock>(*block);
  if (!fblock) return NotFileBlockError(ptr, branch, p);
  return fblock;
}

base::Result<std::shared_ptr<DirBlock>> folderBlockOps::getDirBlockHelperLocked(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const BlockPointer& ptr, const BranchName& branch,
    const path& p, blockReqType rtype) {
  // A parallel read's lock state is checked further down, in getBlockHelperLocked. The path p
  // serves only the wrong-kind error here.
  if (rtype != blockReadParallel) blockLock_.AssertAnyLocked(lState);
  // An empty path: directory fetches tell the reporter nothing.
  base::Result<std::shared_ptr<Block>> block = getBlockHelperLocked(
      ctx, lState, kmd, ptr, branch, [] { return NewDirBlock(); }, BlockCacheLifetime::Transient, path{}, rtype);
  if (!block.ok()) return block.error();
  auto dblock = std::dynamic_pointer_cast<DirBlock>(*block);
  if (!dblock) return NotDirBlockError(ptr, branch, p);
  return dblock;
}

// Accepts a block of either kind: a hit returns whatever kind is cached, while a fetch fills a
// common block. That fetch asks for DoNotCache, unlike the typed getters, whose cached blocks must
// pass a cast to file or directory block.
base::Result<std::shared_ptr<Block>> folderBlockOps::GetBlockForReading(const base::Context& ctx, lockState* lState,
                                                                        const kmdPtr& kmd, const BlockPointer& ptr,
                                                                        const BranchName& branch) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return getBlockHelperLocked(
      ctx, lState, kmd, ptr, branch, [] { return NewCommonBlock(); }, BlockCacheLifetime::DoNotCache, path{},
      blockRead);
}

base::Result<std::shared_ptr<FileBlock>> folderBlockOps::GetFileBlockForReading(const base::Context& ctx,
                                                                                lockState* lState, const kmdPtr& kmd,
                                                                                const BlockPointer& ptr,
                                                                                const BranchName& branch,
                                                                                const path& p) {
  // The hold ends on return but the block stays shared with the cache it came from, so the caller
  // may read it and must not change it.
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return getFileBlockHelperLocked(ctx, lState, kmd, ptr, branch, p, blockRead);
}

base::Result<std::shared_ptr<DirBlock>> folderBlockOps::GetDirBlockForReading(const base::Context& ctx,
                                                                              lockState* lState, const kmdPtr& kmd,
                                                                              const BlockPointer& ptr,
                                                                              const BranchName& branch,
                                                                              const path& p) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return getDirBlockHelperLocked(ctx, lState, kmd, ptr, branch, p, blockRead);
}

// Adds two things to the helper: a lock check that fits the request, and copy-on-write. A
// blockWrite caller must hold the lock exclusively and gets a block it may change; wasDirty tells
// it whether the pointer was in the dirty cache already.
base::Result<FetchedFileBlock> folderBlockOps::getFileBlockLocked(const base::Context& ctx, lockState* lState,
                                                                  const kmdPtr& kmd, const BlockPointer& ptr,
                                                                  const path& file, blockReqType rtype) {
  switch (rtype) {
    case blockRead: blockLock_.AssertRLocked(lState); break;
    case blockWrite: blockLock_.AssertLocked(lState); break;
    case blockReadParallel: requireNoLockState(lState, "getFileBlockLocked"); break;
    case blockLookup: base::Fatal("blockLookup should only be used for directory blocks");
    default: base::Fatal(base::Format("Unknown block req type: %d", static_cast<int32_t>(rtype)));
  }
  base::Result<std::shared_ptr<FileBlock>> fblock =
      getFileBlockHelperLocked(ctx, lState, kmd, ptr, file.Branch, file, rtype);
  if (!fblock.ok()) return fblock.error();
  const bool wasDirty = isDirtyInCache(ptr, file.Branch);
  if (rtype != blockWrite) return FetchedFileBlock{*fblock, wasDirty};

  // A clean block is always copied, since other readers share the cached one. A dirty block is
  // copied only when its dirty file says so. For example, a dirty pointer with no entry in
  // dirtyFiles_ leaves needsCopy false, and the cached object itself is returned.
  bool needsCopy = !wasDirty;
  if (!needsCopy) {
    // Uses find so that asking does not create a dirty file as a side effect.
    auto df = dirtyFiles_.find(file.tailPointer());
    needsCopy = df != dirtyFiles_.end() && df->second->blockNeedsCopy(ptr);
  }
  // A copy is cached as dirty by the caller before anyone else can look.
  if (needsCopy) return FetchedFileBlock{(*fblock)->DeepCopy(), wasDirty};
  return FetchedFileBlock{*fblock, wasDirty};
}

// Fetches the block the path's last node points to. It drops wasDirty, so a blockWrite caller is
// not told whether it holds a copy or the cached block.
base::Result<std::shared_ptr<FileBlock>> folderBlockOps::getFileLocked(const base::Context& ctx, lockState* lState,
                                                                       const kmdPtr& kmd, const path& file,
                                                                       blockReqType rtype) {
  if (!file.isValid()) return InvalidPathError(file);
  base::Result<FetchedFileBlock> got = getFileBlockLocked(ctx, lState, kmd, file.tailPointer(), file, rtype);
  if (!got.ok()) return got.error();
  return got->block;
}

base::Result<std::shared_ptr<DirBlock>> folderBlockOps::getDirLocked(const base::Context& ctx, lockState* lState,
                                                                     const kmdPtr& kmd, const path& dir,
                                                                     blockReqType rtype, bool* copied) {
  blockLock_.AssertAnyLocked(lState);
  // Cleared before the first return, so the flag has a defined value on failure too.
  if (copied != nullptr) *copied = false;
  if (!dir.isValid()) return InvalidPathError(dir);
  base::Result<std::shared_ptr<DirBlock>> dblock =
      getDirBlockHelperLocked(ctx, lState, kmd, dir.tailPointer(), dir.Branch, dir, rtype);
  if (!dblock.ok()) return dblock.error();
  // Unlike file blocks, a dirty directory block is handed out as it is, with no dirty file asked.
  // A clean one is copied on every call until the caller puts its copy in the dirty cache, so two
  // calls in a row give two separate copies.
  if (rtype == blockWrite && !isDirtyInCache(dir.tailPointer(), dir.Branch)) {
    if (copied != nullptr) *copied = true;
    return (*dblock)->DeepCopy();
  }
  return *dblock;
}

// The request kind decides what happens to the shared hold on a miss: blockRead may let it go
// during the fetch, blockLookup keeps it.
base::Result<std::shared_ptr<DirBlock>> folderBlockOps::GetDir(const base::Context& ctx, lockState* lState,
                                                               const kmdPtr& kmd, const path& dir,
                                                               blockReqType rtype) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  return getDirLocked(ctx, lState, kmd, dir, rtype);
}

// Looks at clean state only, which is why the branch is unused and the dirty cache is not asked. A
// cached block gives its recorded size; otherwise BlockOps is asked for the size alone, without
// getting the block.
base::Result<uint32_t> folderBlockOps::getCleanEncodedBlockSizeLocked(const base::Context& ctx, lockState* lState,
                                                                      const kmdPtr& kmd, const BlockPointer& ptr,
                                                                      const BranchName&, blockReqType rtype) {
  if (rtype == blockWrite) base::Fatal("Cannot get the size of a block for writing");
  if (rtype == blockReadParallel) {
    requireNoLockState(lState, "getCleanEncodedBlockSizeLocked");
  } else {
    blockLock_.AssertAnyLocked(lState);
  }
  if (!ptr.IsValid()) return InvalidBlockRefError(ptr.Ref());
  if (base::Result<std::shared_ptr<const Block>> cached = config_.BlockCache()->Get(ptr); cached.ok() && *cached) {
    return (*cached)->GetEncodedSize();
  }
  if (base::Error err = checkDataVersion(&config_, path{}, ptr)) return err;
  // Empty until fetch has run; it is moved out only after one of the two branches below has run
  // it.
  std::optional<base::Result<uint32_t>> size;
  auto fetch = [&](lockState*) { size.emplace(config_.BlockOps()->GetEncodedSize(ctx, kmd, ptr)); };
  if (rtype == blockReadParallel || rtype == blockLookup) {
    fetch(lState);
  } else {
    blockLock_.DoRUnlockedIfPossible(lState, fetch);
  }
  return std::move(*size);
}

// The shared hold taken here covers all the tasks, which pass a null lock state and read in
// parallel. One error that is not ignored fails the whole sum, and an empty list gives 0.
base::Result<uint64_t> folderBlockOps::GetCleanEncodedBlocksSizeSum(
    const base::Context& ctx, lockState* lState, const kmdPtr& kmd, const std::vector<BlockPointer>& ptrs,
    const std::unordered_map<BlockPointer, bool>& ignoreRecoverableForRemovalErrors, const BranchName& branch) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  // One slot per pointer, so no task waits to deliver.
  std::vector<uint32_t> sizes(ptrs.size(), 0);
  {
    base::TaskGroup group(ctx);
    for (size_t i = 0; i < ptrs.size(); ++i) {
      // The index is captured by value because the loop goes on changing it. The rest is captured
      // by reference, so those objects must stay alive until Wait has returned.
      group.Go([this, &kmd, &ptrs, &sizes, &ignoreRecoverableForRemovalErrors, &branch, i](
                   const base::Context& gctx) -> base::Error {
        const BlockPointer& ptr = ptrs[i];
        base::Result<uint32_t> size =
            getCleanEncodedBlockSizeLocked(gctx, nullptr, kmd, ptr, branch, blockReadParallel);
        if (size.ok()) {
          sizes[i] = *size;
          return {};
        }
        // Three things must hold for an error to be ignored: it is recoverable, the pointer is in
        // the map, and its value is true. The slot then stays 0, so sizes of 100, a deleted block
        // and 20 add up to 120.
        auto ignore = ignoreRecoverableForRemovalErrors.find(ptr);
        if (isRecoverableBlockError(size.error()) && ignore != ignoreRecoverableForRemovalErrors.end() &&
            ignore->second) {
          log_->CDebugf(gctx, "Hit an ignorable, recoverable error for block %v: %v", ptr, size.error());
          return {};
        }
        return size.error();
      });
    }
    if (base::Error err = group.Wait()) return err;
  }
  // Summed in 64 bits because 32 can overflow: two blocks of 3,000,000,000 bytes make
  // 6,000,000,000, past the 32-bit limit of 4,294,967,295.
  uint64_t sum = 0;
  for (uint32_t s : sizes) sum += s;
  return sum;
}

}  // namespace libtarn
