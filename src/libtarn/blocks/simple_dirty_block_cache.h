// simpleDirtyBlockCache: the dirty block cache reduced to its block map,
// with no limits, no backpressure and no thread, for one operation that
// writes blocks of its own outside the folder's dirty state (a file of
// metadata blocks, a copied file). Permission to dirty is granted at once.
// Safe for use from several threads.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "libtarn/blocks/dirty_block_cache.h"

namespace libtarn {

class simpleDirtyBlockCache : public DirtyBlockCache {
 public:
  void BlockSyncFinished(const tlf::ID&, int64_t) override {}
  base::Error Delete(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override;
  std::shared_ptr<Block> Find(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override;
  base::Result<std::shared_ptr<Block>> Get(const tlf::ID& tlf, const BlockPointer& ptr,
                                           const BranchName& branch) override;
  bool IsAnyDirty(const tlf::ID& tlf) override;
  bool CloseIfClean() override;
  // Its one operation's file keeps no record on it.
  void OpenDirtyFile() override {}
  void CloseDirtyFile() override {}
  bool IsDirty(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) override;
  base::Error Put(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch,
                  std::shared_ptr<Block> block) override;
  base::Result<DirtyPermChan> RequestPermissionToDirty(const base::Context& ctx, const tlf::ID& tlf,
                                                       int64_t estimatedDirtyBytes) override;
  bool ShouldForceSync(const tlf::ID&) override { return false; }
  base::Error Shutdown() override { return {}; }
  void SyncFinished(const tlf::ID&, int64_t) override {}
  void UpdateSyncingBytes(const tlf::ID&, int64_t) override {}
  void UpdateUnsyncedBytes(const tlf::ID&, int64_t, bool) override {}

 private:
  bool isAnyDirtyLocked() const;  // Under mu_.
  // One cache serves one folder: blocks are kept by pointer and branch.
  std::mutex mu_;
  std::unordered_map<BranchName, std::unordered_map<BlockPointer, std::shared_ptr<Block>>> blocks_;
  bool closed_ = false;
};

}  // namespace libtarn
