// Finding the nodes and paths behind block pointers by walking the folder's
// changed directories, and keeping cached nodes and attributes in step with
// incoming changes.
#include "base/format.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folderblocks/chains_block_state_adapter.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/node/node_cache_standard.h"
#include "libtarn/ops/op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "logger/logger.h"

namespace libtarn {

// Turns wanted block pointers into nodes by walking down from a root pointer, and writes incoming
// pointer and attribute changes into the caches. A search runs under the shared hold of the block
// lock and fills a map that starts with a null node for each pointer; one still null at the end
// was not found. A fetch may let that hold go, so the root is checked again after it, and a
// mismatch starts the search over with a throwaway cache. Nodes belong to the cache returned with
// them, and paths must be asked of that one.
std::string searchWithOutOfDateCacheError::Message() const {
  return "Search is using an out-of-date node cache; try again with a clean cache.";
}

// Fills in the wanted nodes listed in currDir and below, and returns how many this call found.
// foundSoFar is what the walk had found before it; the two together tell when the map is full, so
// the walk can stop in the middle of a directory.
base::Result<size_t> folderBlockOps::searchForNodesInDirLocked(const base::Context& ctx, lockState* lState,
                                                               NodeCache& cache,
                                                               const std::unordered_set<BlockPointer>& newPtrs,
                                                               const kmdPtr& kmd,
                                                               const std::shared_ptr<Node>& rootNode,
                                                               const path& currDir, nodeMap& nodes,
                                                               size_t foundSoFar) {
  base::Result<std::shared_ptr<DirBlock>> dblock = getDirLocked(ctx, lState, kmd, currDir, blockRead);
  if (!dblock.ok()) return dblock.error();
  // The fetch may have let the shared lock go; the cache may have moved on.
  const path rootPath = cache.PathFromNode(*rootNode);
  // The first node of currDir is the root the walk began with. If the cached root has another
  // pointer by now, new nodes would hang under a different revision, so the walk ends with the
  // error that searchForNodesLocked retries on.
  if (rootPath.nodes.empty() || currDir.nodes.empty() ||
      static_cast<const BlockPointer&>(currDir.nodes.front()) != rootPath.tailPointer()) {
    return searchWithOutOfDateCacheError();
  }
  if (foundSoFar == nodes.size()) return size_t{0};

  size_t here = 0;
  for (const auto& [name, de] : (*dblock)->Children) {
    const BlockPointer& ptr = de;
    const path childPath = currDir.ChildPath(name, ptr);
    if (auto want = nodes.find(ptr); want != nodes.end()) {
      std::shared_ptr<Node> n = rootNode;
      // Starts at 1 because node 0 is the root, already in hand. Each node is the parent of the
      // next: for folder/a/b/f the loop gets a, then b, then f, and n ends as the node of f.
      for (size_t i = 1; i < childPath.nodes.size(); ++i) {
        const pathNode& step = childPath.nodes[i];
        if (!step.isValid()) {
          // The folder and key generation, never the keys themselves.
          log_->CDebugf(ctx, "Invalid block pointer, path=%s, path.path=%v (index %d), name=%s, de=%s, tlf=%s keyGen=%d",
                        childPath.String(), step.DebugString(), i, name, de.String(), kmd->TlfID().String(),
                        kmd->LatestKeyGeneration());
        }
        base::Result<std::shared_ptr<Node>> next = cache.GetOrCreate(step, step.Name, n);
        if (!next.ok()) return next.error();
        n = *next;
      }
      want->second = n;
      // With three pointers wanted and one found earlier, the second match here makes 1 + 2 >= 3,
      // and the call returns 2, its own share only.
      if (foundSoFar + ++here >= nodes.size()) return here;
    }
    // A directory missing from newPtrs is not fetched, so a wanted pointer below it keeps its null
    // node. This limits the fetches to the root and the directories the caller listed.
    if (de.Type == EntryType::Dir && newPtrs.contains(ptr)) {
      base::Result<size_t> below = searchForNodesInDirLocked(ctx, lState, cache, newPtrs, kmd, rootNode, childPath,
                                                             nodes, foundSoFar + here);
      if (!below.ok()) return below.error();
      here += *below;
      if (foundSoFar + here >= nodes.size()) return here;
    }
  }
  return here;
}

base::Result<nodeMap> folderBlockOps::trySearchWithCacheLocked(const base::Context& ctx, lockState* lState,
                                                               const std::shared_ptr<NodeCache>& cache,
                                                               const std::vector<BlockPointer>& ptrs,
                                                               const std::unordered_set<BlockPointer>& newPtrs,
                                                               const kmdPtr& kmd, const BlockPointer& rootPtr) {
  blockLock_.AssertAnyLocked(lState);
  nodeMap nodes;
  for (const BlockPointer& p : ptrs) nodes.emplace(p, nullptr);
  if (ptrs.empty()) return nodes;

  std::shared_ptr<Node> rootNode;
  // The folder's own node cache is only asked for its root; if it has none, it counts as out of
  // date. Another cache gets its root made here, with no parent.
  if (cache == nodeCache_) {
    rootNode = cache->Get(rootPtr.Ref());
    if (!rootNode) return searchWithOutOfDateCacheError();
  } else {
    base::Result<std::shared_ptr<Node>> made =
        cache->GetOrCreate(rootPtr, std::string(kmd->GetTlfHandle().GetCanonicalName()), nullptr);
    if (!made.ok()) return made.error();
    rootNode = *made;
  }
  if (!rootNode) return base::NewError(base::Format("Cannot find root node corresponding to %v", rootPtr.String()));

  size_t found = 0;
  // The walk matches children only, so the root itself has to be matched here. When it is the sole
  // pointer wanted, no directory is fetched.
  if (auto it = nodes.find(rootPtr); it != nodes.end()) {
    it->second = rootNode;
    found = 1;
    if (nodes.size() == 1) return nodes;
  }
  const path rootPath = cache->PathFromNode(*rootNode);
  if (rootPath.nodes.size() != 1) {
    return base::NewError(
        base::Format("Invalid root path for %v: %s", rootPtr.String(), rootPath.String()));
  }
  base::Result<size_t> searched =
      searchForNodesInDirLocked(ctx, lState, *cache, newPtrs, kmd, rootNode, rootPath, nodes, found);
  if (!searched.ok()) return searched.error();
  // The walk compared the cached root with its own starting path; this compares it with the
  // pointer asked for. On a mismatch the nodes found so far are dropped.
  const path after = cache->PathFromNode(*rootNode);
  if (after.nodes.empty() || after.tailPointer() != rootPtr) return searchWithOutOfDateCacheError();
  return nodes;
}

// Tries at most twice. The fresh cache is not nodeCache_, so its root is created instead of looked
// up. The cache used is returned too, since the caller's own may not know the nodes found.
base::Result<nodeSearch> folderBlockOps::searchForNodesLocked(const base::Context& ctx, lockState* lState,
                                                              std::shared_ptr<NodeCache> cache,
                                                              const std::vector<BlockPointer>& ptrs,
                                                              const std::unordered_set<BlockPointer>& newPtrs,
                                                              const kmdPtr& kmd, const BlockPointer& rootPtr) {
  base::Result<nodeMap> nodes = trySearchWithCacheLocked(ctx, lState, cache, ptrs, newPtrs, kmd, rootPtr);
  if (!nodes.ok() && base::isType<searchWithOutOfDateCacheError>(nodes.error())) {
    log_->CDebugf(ctx, "Root node %v doesn't exist in the node cache; using a throwaway node cache instead",
                  rootPtr.String());
    cache = newNodeCacheStandard(folderBranch_, log_);
    nodes = trySearchWithCacheLocked(ctx, lState, cache, ptrs, newPtrs, kmd, rootPtr);
  }
  if (!nodes.ok()) return nodes.error();
  return nodeSearch{std::move(*nodes), std::move(cache)};
}

base::Result<nodeSearch> folderBlockOps::SearchForNodes(const base::Context& ctx, std::shared_ptr<NodeCache> cache,
                                                        const std::vector<BlockPointer>& ptrs,
                                                        const std::unordered_set<BlockPointer>& newPtrs,
                                                        const kmdPtr& kmd, const BlockPointer& rootPtr) {
  lockState lState = makeFboLockState();
  blockLockHold hold(blockLock_, &lState, blockLockHold::shared);
  return searchForNodesLocked(ctx, &lState, std::move(cache), ptrs, newPtrs, kmd, rootPtr);
}

base::Result<std::unordered_map<BlockPointer, path>> folderBlockOps::SearchForPaths(
    const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
    const std::unordered_set<BlockPointer>& newPtrs, const kmdPtr& kmd, const BlockPointer& rootPtr) {
  base::Result<nodeSearch> found = SearchForNodes(ctx, std::move(cache), ptrs, newPtrs, kmd, rootPtr);
  if (!found.ok()) return found.error();
  std::unordered_map<BlockPointer, path> paths;
  for (const auto& [ptr, n] : found->nodes) {
    if (!n) {
      paths.emplace(ptr, path{});
      continue;
    }
    path p = found->cache->PathFromNode(*n);
    // The search's hold on the block lock has ended by now, so a pointer update may have moved the
    // node. Its path would then end in another pointer, and the whole call fails instead of
    // pairing ptr with that path.
    if (p.nodes.empty() || p.tailPointer() != ptr) return NodeNotFoundError(ptr);
    paths.emplace(ptr, std::move(p));
  }
  return paths;
}

base::Error folderBlockOps::populateChainPaths(const base::Context& ctx, logger::Logger& log, crChains& chains,
                                               bool includeCreates) {
  chainsBlockStateAdapter blocks(*this);
  return chains.getPaths(ctx, blocks, log, nodeCache_, includeCreates).error();
}

// Reads the entry as the parent's directory block lists it, for a file that also has an entry in
// deCache_. With no entry there, or no such name in the parent, the result is empty, not an error.
base::Result<std::optional<DirEntry>> folderBlockOps::getUndirtiedEntry(const base::Context& ctx, lockState* lState,
                                                                        const kmdPtr& kmd, const path& file) {
  blockLockHold hold(blockLock_, lState, blockLockHold::shared);
  if (!deCache_.contains(file.tailRef())) return std::optional<DirEntry>();
  base::Result<std::shared_ptr<DirBlock>> parent = getDirLocked(ctx, lState, kmd, file.parentPath(), blockRead);
  if (!parent.ok()) return parent.error();
  auto it = (*parent)->Children.find(file.tailName());
  if (it == (*parent)->Children.end()) return std::optional<DirEntry>();
  return std::optional<DirEntry>(it->second);
}

void folderBlockOps::setCachedAttr(lockState* lState, const BlockRef& ref, attrChange attr, const DirEntry& realEntry,
                                   bool doCreate) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  setCachedAttrLocked(lState, ref, attr, realEntry, doCreate);
}

// Returns the file's node, or null when none is cached; the node comes back even if no attribute
// was changed. The holds for checking, reading and writing follow one another and are not nested.
base::Result<std::shared_ptr<Node>> folderBlockOps::UpdateCachedEntryAttributes(const base::Context& ctx,
                                                                                lockState* lState,
                                                                                const kmdPtr& kmd, const path& dir,
                                                                                const setAttrOp& o) {
  if (!nodeCache_) return std::shared_ptr<Node>();
  std::shared_ptr<Node> n = nodeCache_->Get(o.File.Ref());
  if (!n) return n;
  const path childPath = nodeCache_->PathFromNode(*n);
  {
    // A name added here locally keeps its local attributes.
    blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
    auto d = deCache_.find(dir.tailRef());
    if (d != deCache_.end() && d->second.adds && !childPath.nodes.empty() &&
        d->second.adds->contains(childPath.tailName())) {
      return n;
    }
  }
  base::Result<std::optional<DirEntry>> de = getUndirtiedEntry(ctx, lState, kmd, childPath);
  if (!de.ok()) return de.error();
  // getUndirtiedEntry gives an entry only if deCache_ had one for the file, so a file without
  // cached changes is left alone.
  if (*de) setCachedAttr(lState, o.File.Ref(), o.Attr, **de, false);
  return n;
}

// The caller brings the entry, which also supplies the reference to store under, so neither the
// node cache nor a parent directory has to know the file any more.
void folderBlockOps::UpdateCachedEntryAttributesOnRemovedFile(lockState* lState, const setAttrOp& o,
                                                              const DirEntry& de) {
  setCachedAttr(lState, de.Ref(), o.Attr, de, true);
}

void folderBlockOps::updatePointer(const kmdPtr& kmd, const BlockPointer& oldPtr, const BlockPointer& newPtr,
                                   bool shouldPrefetch) {
  if (!nodeCache_ || !nodeCache_->UpdatePointer(oldPtr.Ref(), newPtr)) return;
  // The same ID with another reference names the same block, so there is nothing new to log or
  // fetch. The node has taken the new pointer all the same.
  if (oldPtr.ID == newPtr.ID) return;
  log_->Debug("Updated reference for pointer %s to %s.", oldPtr.ID.String(), newPtr.ID.String());
  if (!shouldPrefetch) return;
  // The new block is prefetched only if the old one is cached; that block also supplies an empty
  // block of the right type.
  base::Result<CachedBlock> cached = config_.BlockCache()->GetWithPrefetch(oldPtr);
  if (!cached.ok() || !cached->block) return;
  // The result is not needed: the block lands in the cache if it can.
  (void)config_.BlockOps()->Prefetcher().PrefetchBlock(cached->block->NewEmpty(), newPtr, kmd, 0);
}

// Moves all pointers of the op and runs afterUpdateFn under one exclusive hold, so other holders
// of the block lock never see the op half applied. If the callback fails, its error is returned
// and the pointer moves stay.
base::Error folderBlockOps::UpdatePointers(const kmdPtr& kmd, lockState* lState, const op& o, bool shouldPrefetch,
                                           const std::function<base::Error()>& afterUpdateFn) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  for (const blockUpdate& u : o.allUpdates()) updatePointer(kmd, u.Unref, u.Ref, shouldPrefetch);
  if (!afterUpdateFn) return {};
  return afterUpdateFn();
}

}  // namespace libtarn
