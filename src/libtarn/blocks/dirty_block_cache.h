// DirtyBlockCache: the blocks written since the last sync, per folder and
// branch, and the backpressure that paces writers. Any task may call it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/result.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/folder_branch.h"
#include "tlf/id.h"

namespace libtarn {

class Block;

// Set when a write may go ahead; nothing else is ever signalled on it.
using DirtyPermChan = base::Event;

class DirtyBlockCache {
 public:
  virtual ~DirtyBlockCache() = default;

  virtual void BlockSyncFinished(const tlf::ID& tlf, int64_t size) = 0;
  virtual base::Error Delete(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) = 0;
  // An error when the block is not dirty.
  virtual base::Result<std::shared_ptr<Block>> Get(const tlf::ID& tlf, const BlockPointer& ptr,
                                                   const BranchName& branch) = 0;
  virtual bool IsAnyDirty(const tlf::ID& tlf) = 0;
  virtual bool IsDirty(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch) = 0;
  virtual base::Error Put(const tlf::ID& tlf, const BlockPointer& ptr, const BranchName& branch,
                          std::shared_ptr<Block> block) = 0;
  virtual base::Result<DirtyPermChan> RequestPermissionToDirty(const base::Context& ctx, const tlf::ID& tlf,
                                                               int64_t estimatedDirtyBytes) = 0;
  // The folder's dirty data must be synced now.
  virtual bool ShouldForceSync(const tlf::ID& tlf) = 0;
  virtual base::Error Shutdown() = 0;
  virtual void SyncFinished(const tlf::ID& tlf, int64_t size) = 0;
  virtual void UpdateSyncingBytes(const tlf::ID& tlf, int64_t size) = 0;
  virtual void UpdateUnsyncedBytes(const tlf::ID& tlf, int64_t newUnsyncedBytes, bool wasSyncing) = 0;
};

}  // namespace libtarn
