// Fast-forward: every cached node jumps to a much newer revision at once,
// following the names under the new root; nodes whose entries are gone are
// unlinked, with everything below them.
#include <algorithm>
#include <optional>

#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/node/node_change.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// The cached children listed under `dirText`, by name.
std::vector<std::string> childNames(const childrenIndex& children, const std::string& dirText) {
  std::vector<std::string> names;
  // Looked up with find, so a directory without cached children gives an empty list and the index
  // gains no empty entry.
  auto it = children.find(dirText);
  if (it == children.end()) return names;
  for (const pathNode& c : it->second) names.push_back(c.Name);
  return names;
}

}  // namespace

// A ref without a cached node is skipped. The path is taken first, since both the entry lookup and
// Unlink need it. The old entry is a best effort: when it can't be had, the node is still
// unlinked, with an empty DirEntry.
void folderBlockOps::unlinkDuringFastForwardLocked(const base::Context& ctx, lockState* lState, const kmdPtr& kmd,
                                                   const BlockRef& ref) {
  blockLock_.AssertLocked(lState);
  std::shared_ptr<Node> n = nodeCache_->Get(ref);
  if (!n) return;
  const path p = nodeCache_->PathFromNode(*n);
  log_->CDebugf(ctx, "Unlinking missing node %s/%v during fast-forward", p.String(), ref.String());
  DirEntry de;
  if (base::Result<DirEntry> got = getDirtyEntryLocked(ctx, lState, kmd, p, true); got.ok()) {
    de = *got;
  } else {
    log_->CDebugf(ctx, "Couldn't find old dir entry for %s/%v: %+v", p.String(), ref.String(), got.error());
  }
  (void)nodeCache_->Unlink(ref, p, de);
}

// currDir must already carry the new pointer, as its block is read through it. Each cached child
// is matched by name against that block: a child that is found takes the new pointer and, if it is
// a directory, is walked in turn; a missing one is unlinked. The first error ends the walk, and
// pointers moved before it stay moved.
base::Result<std::vector<NodeChange>> folderBlockOps::fastForwardDirAndChildrenLocked(const base::Context& ctx,
                                                                                      lockState* lState,
                                                                                      const path& currDir,
                                                                                      childrenIndex& children,
                                                                                      const kmdPtr& kmd) {
  blockLock_.AssertLocked(lState);
  base::Result<std::shared_ptr<DirBlock>> dblock = getDirLocked(ctx, lState, kmd, currDir, blockRead);
  if (!dblock.ok()) return dblock.error();
  const std::string prefix = currDir.String();
  std::vector<NodeChange> changes;
  // A copy: the descent below edits the index.
  const std::vector<pathNode> cached = children.contains(prefix) ? children[prefix] : std::vector<pathNode>{};
  for (const pathNode& child : cached) {
    auto entry = (*dblock)->Children.find(child.Name);
    if (entry == (*dblock)->Children.end()) {
      // Just this node goes here; its own cached children keep their place in the index. With a/b
      // cached and a gone, a is unlinked now and b by the last loop of fastForwardAllNodesTo.
      unlinkDuringFastForwardLocked(ctx, lState, kmd, child.Ref());
      continue;
    }
    const DirEntry& de = entry->second;
    log_->CDebugf(ctx, "Fast-forwarding %v -> %v", child.BlockPointer::String(), de.BlockPointer::String());
    // The pointer has to move before the lookup below, which asks the cache by the new ref.
    updatePointer(kmd, child, de, true);
    std::shared_ptr<Node> n = nodeCache_->Get(de.Ref());
    const path newPath = n ? nodeCache_->PathFromNode(*n) : path{};
    if (de.Type == EntryType::Dir) {
      // The names are read before the descent, which erases this directory's list from the index
      // when it ends.
      if (n) changes.push_back(NodeChange{n, childNames(children, newPath.String()), {}});
      base::Result<std::vector<NodeChange>> below = fastForwardDirAndChildrenLocked(ctx, lState, newPath, children, kmd);
      if (!below.ok()) return below.error();
      changes.insert(changes.end(), below->begin(), below->end());
    } else if (n) {
      // The whole file may have changed.
      changes.push_back(NodeChange{n, {}, {WriteRange{}}});
    }
  }
  // An erased list counts as visited, so what remains after the whole walk was never reached.
  children.erase(prefix);
  return changes;
}

// Indexes the cached nodes by the text of their parent's path, moves the root to newRoot and walks
// down from there, all under one exclusive hold. Without a node cache or without nodes the result
// is an empty list, not an error.
base::Result<std::vector<NodeChange>> folderBlockOps::fastForwardAllNodesTo(const base::Context& ctx,
                                                                            lockState* lState, const kmdPtr& kmd,
                                                                            const BlockPointer& newRoot) {
  blockLockHold hold(blockLock_, lState, blockLockHold::exclusive);
  if (!nodeCache_) return std::vector<NodeChange>{};
  const std::vector<std::shared_ptr<Node>> nodes = nodeCache_->AllNodes();
  if (nodes.empty()) return std::vector<NodeChange>{};
  log_->CDebugf(ctx, "Fast-forwarding %d nodes", nodes.size());
  base::Error err;
  // Holds err by reference, so the line logged on leaving shows the final result. This is why the
  // failing returns assign to err first.
  struct LogDone {
    logger::Logger& log;
    const base::Context& ctx;
    base::Error& err;
    ~LogDone() { log.CDebugf(ctx, "Fast-forward complete: %v", err); }
  } logDone{*log_, ctx, err};

  childrenIndex children;
  std::optional<path> rootPath;
  for (const auto& n : nodes) {
    const path p = nodeCache_->PathFromNode(*n);
    if (p.nodes.size() == 1 && p.isValid()) rootPath = p;
    path prefix = p;
    // For a path root/a/b this adds a under root and b under root/a. Nodes below the same
    // directory pass the same steps again, so a name already listed is not added twice.
    for (size_t i = 1; i < p.nodes.size(); ++i) {
      prefix.nodes.assign(p.nodes.begin(), p.nodes.begin() + static_cast<std::ptrdiff_t>(i));
      std::vector<pathNode>& set = children[prefix.String()];
      if (std::find(set.begin(), set.end(), p.nodes[i]) == set.end()) set.push_back(p.nodes[i]);
    }
  }
  if (!rootPath) return err = base::NewError("Couldn't find the root path");

  log_->CDebugf(ctx, "Fast-forwarding root %v -> %v", rootPath->tailPointer().String(), newRoot.String());
  updatePointer(kmd, rootPath->tailPointer(), newRoot, false);
  // rootPath is a copy taken before the move, so its pointer is set by hand. The cast replaces the
  // pointer part and leaves the name alone.
  static_cast<BlockPointer&>(rootPath->nodes[0]) = newRoot;
  std::vector<NodeChange> changes;
  if (std::shared_ptr<Node> rootNode = nodeCache_->Get(newRoot.Ref())) {
    changes.push_back(NodeChange{rootNode, childNames(children, rootPath->String()), {}});
  }
  base::Result<std::vector<NodeChange>> below = fastForwardDirAndChildrenLocked(ctx, lState, *rootPath, children, kmd);
  if (!below.ok()) return err = below.error();
  changes.insert(changes.end(), below->begin(), below->end());
  // What is left sits under directories the walk never reached: they are gone.
  for (const auto& [dirText, cached] : children) {
    // These children were never moved to new pointers, so they are still looked up by their old
    // refs.
    for (const pathNode& child : cached) unlinkDuringFastForwardLocked(ctx, lState, kmd, child.Ref());
  }
  return changes;
}

base::Result<std::vector<NodeChange>> folderBlockOps::FastForwardAllNodes(const base::Context& ctx, lockState* lState,
                                                                          const ReadOnlyRootMetadata& md) {
  // The metadata serves twice: as the keys for reading the new blocks and as the source of the new
  // root pointer.
  return fastForwardAllNodesTo(ctx, lState, std::make_shared<const ReadOnlyRootMetadata>(md), md->Data().Dir);
}

}  // namespace libtarn
