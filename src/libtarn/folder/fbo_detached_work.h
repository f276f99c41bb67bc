// The engine's work that may outlive its caller: it runs unless the caller's
// context ends first, counted among the detached writes that the stop waits
// for. On the calling thread nothing of it is copied to the heap.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/context/run_unless_canceled.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "tarnsync/repeated_wait_group.h"

namespace libtarn {

// One count in a wait group while it lives; each copy counts once more, so
// that a task holding one is counted whichever copy it keeps.
class countedWork {
 public:
  explicit countedWork(tarnsync::RepeatedWaitGroup& group) : group_(&group) { group_->Add(1); }
  countedWork(const countedWork& other) : group_(other.group_) { group_->Add(1); }
  countedWork& operator=(const countedWork&) = delete;
  ~countedWork() { group_->Done(); }

 private:
  tarnsync::RepeatedWaitGroup* group_;
};

template <typename Fn>
base::Error folderBranchOps::runDetachedUnlessCanceled(const base::Context& ctx, Fn&& fn) {
  return runUnlessCanceled(ctx, [fn = std::forward<Fn>(fn), counted = countedWork(detachedWrites_)] { return fn(); });
}

template <typename T, typename Body>
base::Result<T> folderBranchOps::runForResult(const base::Context& ctx, Body body) {
  std::optional<T> here;
  std::shared_ptr<T> shared;
  T* out = WorksOnCallingThread(ctx) ? &here.emplace() : (shared = std::make_shared<T>()).get();
  base::Error err = runDetachedUnlessCanceled(ctx, [out, shared, body = std::move(body)]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(*out, body());
    return {};
  });
  if (err) return err;
  return std::move(*out);
}

}  // namespace libtarn
