/*
 * Keeps dirty blocks in one map per branch, keyed by pointer, with a single mutex around each
 * access. The folder ID plays no part in a lookup. Once CloseIfClean succeeds, Put and
 * RequestPermissionToDirty fail with ShutdownHappenedError, while reads and Delete go on working.
 */
#include "libtarn/blocks/simple_dirty_block_cache.h"

#include "base/format.h"
#include "libtarn/errors/errors.h"

namespace libtarn {

base::Error simpleDirtyBlockCache::Delete(const tlf::ID&, const BlockPointer& ptr, const BranchName& branch) {
  std::lock_guard lock(mu_);
  // Deleting an absent block is no error. The branch's inner map stays behind even when it becomes
  // empty.
  if (auto it = blocks_.find(branch); it != blocks_.end()) it->second.erase(ptr);
  return {};
}

std::shared_ptr<Block> simpleDirtyBlockCache::Find(const tlf::ID&, const BlockPointer& ptr,
                                                  const BranchName& branch) {
  std::lock_guard lock(mu_);
  if (auto it = blocks_.find(branch); it != blocks_.end()) {
    if (auto b = it->second.find(ptr); b != it->second.end()) return b->second;
  }
  return nullptr;
}

base::Result<std::shared_ptr<Block>> simpleDirtyBlockCache::Get(const tlf::ID& tlf, const BlockPointer& ptr,
                                                                const BranchName& branch) {
  // Find takes mu_ itself, and the mutex is not recursive, so it must not be held here.
  std::shared_ptr<Block> block = Find(tlf, ptr, branch);
  if (block == nullptr) return base::Errorf("Block %v is not dirty", ptr);
  return block;
}

bool simpleDirtyBlockCache::isAnyDirtyLocked() const {
  // Looks inside each branch, since Delete leaves empty maps behind and a non-empty blocks_ proves
  // nothing.
  for (const auto& [branch, blocks] : blocks_) {
    if (!blocks.empty()) return true;
  }
  return false;
}

bool simpleDirtyBlockCache::IsAnyDirty(const tlf::ID&) {
  std::lock_guard lock(mu_);
  return isAnyDirtyLocked();
}

bool simpleDirtyBlockCache::CloseIfClean() {
  std::lock_guard lock(mu_);
  // Check and close share one hold of the lock, so no Put can slip in between and leave a dirty
  // block in a closed cache.
  if (isAnyDirtyLocked()) return false;
  closed_ = true;
  return true;
}

bool simpleDirtyBlockCache::IsDirty(const tlf::ID&, const BlockPointer& ptr, const BranchName& branch) {
  std::lock_guard lock(mu_);
  auto it = blocks_.find(branch);
  return it != blocks_.end() && it->second.contains(ptr);
}

base::Error simpleDirtyBlockCache::Put(const tlf::ID&, const BlockPointer& ptr, const BranchName& branch,
                                       std::shared_ptr<Block> block) {
  std::lock_guard lock(mu_);
  if (closed_) return ShutdownHappenedError();
  // Creates the branch on first use and replaces a block already kept under this pointer.
  blocks_[branch][ptr] = std::move(block);
  return {};
}

base::Result<DirtyPermChan> simpleDirtyBlockCache::RequestPermissionToDirty(const base::Context&, const tlf::ID&,
                                                                           int64_t) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return ShutdownHappenedError();
  }
  DirtyPermChan granted;
  // Set before it is returned, so a caller waiting on it goes straight on.
  granted.Set();
  return granted;
}

}  // namespace libtarn
