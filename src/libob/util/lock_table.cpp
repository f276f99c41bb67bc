/*
 * Hands out one lock per name, created on first use and erased when its last user releases it. The
 * table's mutex guards the map and the counts.
 */
#include "libob/util/lock_table.h"

namespace libob {

NamedLock* LockTable::AcquireOnName(const base::Context& ctx, const VLogContext& lctx, std::string_view name) {
  lctx.GetLog()->CDebugf(ctx, "+ LockTable.Lock(%s)", name);
  NamedLock* lock;
  {
    std::lock_guard guard(mu_);
    auto it = locks_.find(name);
    if (it == locks_.end()) {
      it = locks_.emplace(std::string(name), std::make_unique<NamedLock>(&lctx, std::string(name), this)).first;
    }
    lock = it->second.get();
    // Counted before waiting, so a Release by the holder can't erase the entry under a waiter.
    ++lock->refs_;
  }
  // Taken after the table's mutex is let go, since Release needs that mutex and other names must
  // not wait.
  lock->mu_.lock();
  lctx.GetVDebugLog().Log(VLog1, "- LockTable.Lock(%s)", name);
  return lock;
}

int LockTable::RefsForTest(std::string_view name) {
  std::lock_guard guard(mu_);
  auto it = locks_.find(name);
  return it == locks_.end() ? 0 : it->second->refs_;
}

void NamedLock::Release(const base::Context& ctx) {
  // Copies, since the entry may be gone once the table's mutex is released.
  const VLogContext* lctx = lctx_;
  const std::string name = name_;
  lctx->GetVDebugLog().Log(VLog1, "+ LockTable.Release(%s)", name);
  // Unlocked before the count drops, since erasing at zero destroys this object and its mutex.
  mu_.unlock();
  {
    std::lock_guard guard(parent_->mu_);
    if (--refs_ == 0) {
      lctx->GetVDebugLog().Log(VLog1, "| LockTable.unref(%s)", name);
      parent_->locks_.erase(name);
    }
  }
  lctx->GetLog()->CDebugf(ctx, "- LockTable.Unlock(%s)", name);
}

}  // namespace libob
