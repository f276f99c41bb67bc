// The tree a batch's changed paths are merged into, and its readying from
// the leaves up so that every shared directory is readied once.
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/ready_block.h"
#include "libtarn/config/config.h"
#include "libtarn/folder/fbo_block_state.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/md/root_metadata.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// A path's debug text, made only for a line that is written.
struct debugText {
  const path& p;
  std::string String() const { return p.DebugString(); }
};

}  // namespace

std::unique_ptr<pathTreeNode> folderUpdatePrepper::makeSyncTree(const base::Context& ctx,
                                                                const resolvedPathMap& resolvedPaths,
                                                                const localBcacheMap& lbc,
                                                                const fileBlockMap& newFileBlocks) {
  std::unique_ptr<pathTreeNode> root;
  // A directory's files join the tree on the first path through it: the
  // later paths of a batch, mostly files of the same few directories, would
  // find every one of them there already.
  std::unordered_set<const pathTreeNode*> withFiles;
  for (const auto& [key, p] : resolvedPaths) {
    log_->CDebugf(ctx, "Creating tree from merged path: %s", debugText{p});
    pathTreeNode* curr = nullptr;
    for (size_t i = 0; i < p.nodes.size(); ++i) {
      const pathNode& pnode = p.nodes[i];
      pathTreeNode* next = nullptr;
      if (curr != nullptr) {
        if (auto it = curr->children.find(pnode.Name); it != curr->children.end()) next = it->second.get();
      } else {
        // Every path joins the tree at its first node.
        next = root.get();
      }
      if (next == nullptr) {
        log_->CDebugf(ctx, "Creating node with pointer %v", static_cast<const BlockPointer&>(pnode));
        auto made = std::make_unique<pathTreeNode>();
        made->ptr = pnode;
        made->parent = curr;
        made->mergedPath = p;
        next = made.get();
        if (curr != nullptr) {
          curr->children[pnode.Name] = std::move(made);
        } else {
          root = std::move(made);
        }
      }

      auto files = newFileBlocks.find(pnode);
      auto dblock = lbc.find(pnode);
      if (files != newFileBlocks.end() && dblock != lbc.end() && withFiles.insert(next).second) {
        for (const auto& [name, fblock] : files->second) {
          if (next->children.contains(name)) continue;
          BlockPointer ptr;
          if (auto e = dblock->second->Children.find(name); e != dblock->second->Children.end()) ptr = e->second;
          log_->CDebugf(ctx, "Creating child node for name %s for parent %v", name,
                        static_cast<const BlockPointer&>(pnode));
          auto child = std::make_unique<pathTreeNode>();
          child->ptr = ptr;
          child->parent = next;
          static_cast<FolderBranch&>(child->mergedPath) = p;
          child->mergedPath.nodes.assign(p.nodes.begin(), p.nodes.begin() + static_cast<ptrdiff_t>(i) + 1);
          pathNode fileNode;
          fileNode.Name = name;
          child->mergedPath.nodes.push_back(std::move(fileNode));
          next->children[name] = std::move(child);
        }
      }
      curr = next;
    }
  }
  return root;
}

namespace {

// The file block a leaf of the sync tree names, from the batch's file blocks
// by its parent and name.
base::Result<std::shared_ptr<FileBlock>> leafFileBlock(const pathTreeNode& node, const fileBlockMap& newFileBlocks) {
  if (node.parent == nullptr) {
    return base::Errorf("No parent found for node %v while syncing path %s", node.ptr, node.mergedPath.DebugString());
  }
  auto files = newFileBlocks.find(node.parent->ptr);
  if (files == newFileBlocks.end()) return base::Errorf("No file blocks found for parent %v", node.parent->ptr);
  const std::string& name = node.mergedPath.tailName();
  auto f = files->second.find(name);
  if (f == files->second.end()) {
    return base::Errorf("No file block found name %s under parent %v", name, node.parent->ptr);
  }
  return f->second;
}

// The file blocks at the leaves under `node` that the walk readies as they
// are; a leaf the walk refuses is left for it to report.
void collectLeafFileBlocks(const pathTreeNode& node, const localBcacheMap& lbc, const fileBlockMap& newFileBlocks,
                           bool copyIndirect, std::vector<const Block*>& out) {
  if (!node.children.empty()) {
    for (const auto& [name, child] : node.children) collectLeafFileBlocks(*child, lbc, newFileBlocks, copyIndirect, out);
    return;
  }
  if (lbc.contains(node.ptr)) return;
  base::Result<std::shared_ptr<FileBlock>> fblock = leafFileBlock(node, newFileBlocks);
  if (!fblock.ok() || (copyIndirect && (*fblock)->IsInd)) return;
  out.push_back(fblock->get());
}

}  // namespace

void folderUpdatePrepper::readyLeavesAhead(const base::Context& ctx, const KeyMetadata& kmd, const pathTreeNode& root,
                                           const localBcacheMap& lbc, const fileBlockMap& newFileBlocks,
                                           const oxbeam1::UserOrTeamID& chargedTo,
                                           prepFolderCopyBehavior copyBehavior) {
  std::vector<const Block*> leaves;
  collectLeafFileBlocks(root, lbc, newFileBlocks,
                        copyBehavior == prepFolderCopyBehavior::prepFolderCopyIndirectFileBlocks, leaves);
  // One leaf is readied as soon by the walk itself.
  if (leaves.size() < 2) return;
  std::vector<base::Result<ReadyBlockResult>> readied =
      ReadyBlocks(ctx, *config_.BlockCache(), *config_.BlockOps(), *config_.cryptoPure(), kmd, leaves, chargedTo,
                  oxbeam1::BlockType::DATA);
  for (size_t i = 0; i < leaves.size(); ++i) readiedAhead_.insert_or_assign(leaves[i], std::move(readied[i]));
}

base::Result<blockPutState> folderUpdatePrepper::copyIndirectFile(
    const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md, const path& file,
    const std::shared_ptr<FileBlock>& top, const std::shared_ptr<DirtyBlockCache>& dirtyBcache) {
  blockPutState bps(1);
  std::vector<BlockInfo> infos;
  if (TLFJournalEnabled(config_, folderBranch_.Tlf)) {
    TARN_ASSIGN_OR_RETURN(infos, blocks_->UndupChildrenInCopy(ctx, lState, md, file, bps, dirtyBcache, top));
  } else {
    TARN_RETURN_IF_ERROR(blocks_->ReadyNonLeafBlocksInCopy(ctx, lState, md, file, bps, dirtyBcache, top).error());
    TARN_ASSIGN_OR_RETURN(infos, blocks_->GetIndirectFileBlockInfosWithTopBlock(ctx, lState, md, file, top));
    for (const BlockInfo& info : infos) {
      // A new reference to a stored block is put as its pointer alone.
      if (!info.IsFirstRef()) bps.blockStates.push_back(blockState{info, nullptr, {}, nullptr, {}});
    }
  }
  for (const BlockInfo& info : infos) md->AddRefBlock(info);
  return bps;
}

base::Result<blockPutState> folderUpdatePrepper::prepTree(
    const base::Context& ctx, lockState* lState, const crChains& unmergedChains,
    const std::shared_ptr<RootMetadata>& md, const oxbeam1::UserOrTeamID& chargedTo, const pathTreeNode& node,
    const BlockPointer& stopAt, localBcacheMap& lbc, const fileBlockMap& newFileBlocks,
    const std::shared_ptr<DirtyBlockCache>& dirtyBcache, prepFolderCopyBehavior copyBehavior) {
  if (!node.children.empty()) {
    blockPutState bps(lbc.size());
    size_t visited = 0;
    for (const auto& [name, child] : node.children) {
      // Every child but the last leaves this directory in lbc; the last one
      // readies it and carries the update upward.
      const bool last = ++visited == node.children.size();
      TARN_ASSIGN_OR_RETURN(blockPutState childBps,
                            prepTree(ctx, lState, unmergedChains, md, chargedTo, *child, last ? stopAt : node.ptr,
                                     lbc, newFileBlocks, dirtyBcache, copyBehavior));
      for (blockState& bs : childBps.blockStates) bps.blockStates.push_back(std::move(bs));
    }
    return bps;
  }

  std::shared_ptr<Block> block;
  EntryType entryType = EntryType::File;
  std::shared_ptr<FileBlock> fblock;
  if (auto it = lbc.find(node.ptr); it != lbc.end()) {
    block = it->second;
    entryType = EntryType::Dir;
  } else {
    TARN_ASSIGN_OR_RETURN(fblock, leafFileBlock(node, newFileBlocks));
    block = fblock;
  }

  std::optional<blockPutState> copied;
  if (copyBehavior == prepFolderCopyBehavior::prepFolderCopyIndirectFileBlocks && fblock && fblock->IsInd) {
    TARN_ASSIGN_OR_RETURN(copied, copyIndirectFile(ctx, lState, md, node.mergedPath, fblock, dirtyBcache));
  }
  TARN_ASSIGN_OR_RETURN(preparedPath prepared,
                        prepUpdateForPath(ctx, lState, chargedTo, md, block, node.mergedPath.parentPath(),
                                          node.mergedPath.tailName(), entryType, false, false, stopAt, lbc));
  if (copied) {
    for (blockState& bs : copied->blockStates) prepared.bps.blockStates.push_back(std::move(bs));
  }
  return std::move(prepared.bps);
}

}  // namespace libtarn
