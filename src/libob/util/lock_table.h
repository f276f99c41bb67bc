// Named locks, made on first use and removed when nobody holds or waits for
// them any more, so that callers can lock per user or per URL.
//
//   NamedLock* lock = table.AcquireOnName(ctx, g, uid.String());
//   ...
//   lock->Release(ctx);
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "libob/util/vdebug_log.h"

namespace libob {

class LockTable;

class NamedLock {
 public:
  NamedLock(const VLogContext* lctx, std::string name, LockTable* parent)
      : lctx_(lctx), name_(std::move(name)), parent_(parent) {}

  // Unlocks, and drops the entry from the table when this was its last user.
  void Release(const base::Context& ctx);

  const std::string& name() const { return name_; }

 private:
  friend class LockTable;

  std::mutex mu_;
  const VLogContext* lctx_;
  int refs_ = 0;  // holders and waiters, guarded by the table's mutex
  std::string name_;
  LockTable* parent_;
};

class LockTable {
 public:
  // Waits for the lock of `name`. The table's mutex is not held meanwhile.
  NamedLock* AcquireOnName(const base::Context& ctx, const VLogContext& lctx, std::string_view name);

  // The number of holders and waiters of `name`; 0 when it has no entry.
  int RefsForTest(std::string_view name);

 private:
  friend class NamedLock;

  std::mutex mu_;
  std::map<std::string, std::unique_ptr<NamedLock>, std::less<>> locks_;
};

}  // namespace libob
