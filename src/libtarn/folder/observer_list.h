// Observers of one folder-branch: parties that hear of every change so that
// they can drop what they cache or show. The engine keeps one observerList
// and hands the same list to its folder block state.
//
// Deliveries are synchronous: each observer runs on the producer's thread,
// under the list's read lock, while the producer holds its engine locks. An
// observer must take concurrent calls, must not call back into the same
// engine, and must not add or remove observers from a callback.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/rw_mutex.h"
#include "libtarn/data/write_range.h"
#include "libtarn/md/md_fwd.h"
#include "libtarn/node/node.h"
#include "libtarn/node/node_change.h"

namespace libtarn {

class Observer {
 public:
  virtual ~Observer() = default;
  // A revision was applied, a local operation made or undone.
  virtual void BatchChanges(const base::Context& ctx, const std::vector<NodeChange>& changes) = 0;
  // A file was written or truncated here and is not yet synced.
  virtual void LocalChange(const base::Context& ctx, const std::shared_ptr<Node>& node, const WriteRange& write) = 0;
  // The folder's name or members changed.
  virtual void TlfHandleChange(const base::Context& ctx, const std::shared_ptr<const TlfHandle>& newHandle) = 0;
};

class observerList {
 public:
  observerList() = default;
  observerList(const observerList&) = delete;
  observerList& operator=(const observerList&) = delete;

  // At the end; an observer added twice is told twice.
  void add(std::shared_ptr<Observer> o);
  // The first registration of the same object, if any; the rest keep their order.
  void remove(const std::shared_ptr<Observer>& o);

  // Each delivers to every observer in the order they were added.
  void localChange(const base::Context& ctx, const std::shared_ptr<Node>& node, const WriteRange& write);
  void batchChanges(const base::Context& ctx, const std::vector<NodeChange>& changes);
  void tlfHandleChange(const base::Context& ctx, const std::shared_ptr<const TlfHandle>& newHandle);

 private:
  base::RWMutex lock_;
  std::vector<std::shared_ptr<Observer>> observers_;
};

}  // namespace libtarn
