// A recording fake of the engine's view of its block state: pointer updates
// move the node cache's nodes, directories and entries are scripted.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/folder/fbo_block_state.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

class FakeBlockState : public fboBlockState {
 public:
  explicit FakeBlockState(std::shared_ptr<NodeCache> cache) : cache_(std::move(cache)) {}

  base::Error UpdatePointers(const kmdPtr&, lockState*, const op& o, bool shouldPrefetch,
                             const std::function<base::Error()>& afterUpdateFn) override {
    TARN_RETURN_IF_ERROR(calls.Record("UpdatePointers", o.String() + (shouldPrefetch ? " prefetch" : "")));
    for (const blockUpdate& u : o.allUpdates()) cache_->UpdatePointer(u.Unref.Ref(), u.Ref);
    return afterUpdateFn ? afterUpdateFn() : base::Error();
  }
  base::Result<std::shared_ptr<DirBlock>> GetDir(const base::Context&, lockState*, const kmdPtr&, const path& dir,
                                                 blockReqType rtype) override {
    TARN_RETURN_IF_ERROR(calls.Record("GetDir", dir.String() + (rtype == blockWrite ? " write" : "")));
    auto it = dirs.find(dir.tailPointer());
    if (it == dirs.end()) return base::NewError("no such directory block");
    return it->second;
  }
  base::Result<DirEntry> GetDirtyEntry(const base::Context&, lockState*, const kmdPtr&, const path& file) override {
    return calls.Answer<DirEntry>("GetDirtyEntry", file.String());
  }
  base::Result<std::shared_ptr<Node>> UpdateCachedEntryAttributes(const base::Context&, lockState*, const kmdPtr&,
                                                                  const path& dir, const setAttrOp& o) override {
    return calls.Answer<std::shared_ptr<Node>>("UpdateCachedEntryAttributes", dir.String() + " " + o.Name);
  }
  // Answers with the scripted nodes, in the cache it was given.
  base::Result<nodeSearch> SearchForNodes(const base::Context&, std::shared_ptr<NodeCache> cache,
                                          const std::vector<BlockPointer>&, const std::unordered_set<BlockPointer>&,
                                          const kmdPtr&, const BlockPointer&) override {
    TARN_ASSIGN_OR_RETURN(nodeMap nodes, calls.Answer<nodeMap>("SearchForNodes"));
    return nodeSearch{std::move(nodes), std::move(cache)};
  }
  overallBlockState GetState(lockState*) override {
    (void)calls.Record("GetState");
    return dirty ? dirtyState : cleanState;
  }
  std::vector<BlockRef> GetDirtyFileBlockRefs(lockState*) override {
    (void)calls.Record("GetDirtyFileBlockRefs");
    return dirtyFiles;
  }
  std::vector<BlockRef> GetDirtyDirBlockRefs(lockState*) override {
    (void)calls.Record("GetDirtyDirBlockRefs");
    return dirtyDirs;
  }

  // Update preparation.
  base::Result<uint64_t> GetCleanEncodedBlocksSizeSum(const base::Context&, lockState*, const kmdPtr&,
                                                      const std::vector<BlockPointer>& ptrs,
                                                      const std::unordered_map<BlockPointer, bool>& ignore,
                                                      const BranchName&) override {
    TARN_RETURN_IF_ERROR(calls.Record("GetCleanEncodedBlocksSizeSum",
                                      base::Format("%d ptrs, %d ignorable", ptrs.size(), ignore.size())));
    uint64_t sum = 0;
    for (const BlockPointer& p : ptrs) {
      auto it = sizes.find(p);
      if (it != sizes.end()) {
        sum += it->second;
      } else if (!ignore.contains(p)) {
        return base::NewError("no size for block " + p.String());
      }
    }
    return sum;
  }
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfosWithTopBlock(const base::Context&, lockState*,
                                                                             const kmdPtr&, const path& file,
                                                                             std::shared_ptr<FileBlock>) override {
    TARN_RETURN_IF_ERROR(calls.Record("GetIndirectFileBlockInfosWithTopBlock", file.String()));
    return fileInfos[file.tailName()];
  }
  base::Result<std::vector<BlockInfo>> UndupChildrenInCopy(const base::Context&, lockState*, const kmdPtr&,
                                                           const path& file, blockPutState& bps,
                                                           std::shared_ptr<DirtyBlockCache>,
                                                           std::shared_ptr<FileBlock>) override {
    TARN_RETURN_IF_ERROR(calls.Record("UndupChildrenInCopy", file.String()));
    return readyCopy(file, bps);
  }
  base::Result<std::vector<BlockInfo>> ReadyNonLeafBlocksInCopy(const base::Context&, lockState*, const kmdPtr&,
                                                                const path& file, blockPutState& bps,
                                                                std::shared_ptr<DirtyBlockCache>,
                                                                std::shared_ptr<FileBlock>) override {
    TARN_RETURN_IF_ERROR(calls.Record("ReadyNonLeafBlocksInCopy", file.String()));
    return readyCopy(file, bps);
  }
  // Answers with the scripted start; a scripted error comes with an empty
  // sync state.
  base::Result<startedSync> StartSync(const base::Context&, lockState*, const std::shared_ptr<RootMetadata>&,
                                      const path& file) override {
    base::Result<startedSync> started = calls.Answer<startedSync>("StartSync", file.String());
    if (!started.ok()) return {startedSync{.syncState = std::make_shared<fileSyncState>()}, started.error()};
    if (!started->syncState) started->syncState = std::make_shared<fileSyncState>();
    return started;
  }
  base::Result<bool> FinishSyncLocked(const base::Context&, lockState*, const path& oldPath, const path& newPath,
                                      const std::shared_ptr<const ReadOnlyRootMetadata>&, fileSyncState&,
                                      folderBlockManager&) override {
    return calls.Answer<bool>("FinishSyncLocked", oldPath.String() + " " + newPath.String());
  }
  void CleanupSyncState(const base::Context&, lockState*, const std::shared_ptr<const ReadOnlyRootMetadata>&,
                        const path& file, const std::vector<BlockPointer>& blocksToRemove, fileSyncState&,
                        const base::Error& err) override {
    (void)calls.Record("CleanupSyncState", base::Format("%s %d %s", file.String(), blocksToRemove.size(),
                                                        err ? err.Message() : std::string("ok")));
  }

  // Directory blocks by pointer.
  std::unordered_map<BlockPointer, std::shared_ptr<DirBlock>> dirs;
  // What GetState and the dirty-reference lists report.
  bool dirty = false;
  std::vector<BlockRef> dirtyFiles;
  std::vector<BlockRef> dirtyDirs;
  // Encoded sizes of clean blocks.
  std::unordered_map<BlockPointer, uint64_t> sizes;
  // The infos of a file's indirect blocks, by its name (a batch's file
  // paths end in a name without a pointer).
  std::unordered_map<std::string, std::vector<BlockInfo>> fileInfos;
  // What a copy readies, by the file's name; every info is readied into the
  // put state and returned.
  std::unordered_map<std::string, std::vector<BlockInfo>> copied;
  CallRecorder calls;

 private:
  std::vector<BlockInfo> readyCopy(const path& file, blockPutState& bps) {
    std::vector<BlockInfo> infos = copied[file.tailName()];
    for (const BlockInfo& info : infos) bps.addNewBlock(info, nullptr, {}, nullptr);
    return infos;
  }

  std::shared_ptr<NodeCache> cache_;
};

}  // namespace libtarn::testing
