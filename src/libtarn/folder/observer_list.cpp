/*
 * Keeps the observers in order and calls them on the thread that reports a change. Adding and
 * removing take lock_ for writing and deliveries for reading, so deliveries may overlap one
 * another but not a change to the list.
 */
#include "libtarn/folder/observer_list.h"

#include <algorithm>

namespace libtarn {

void observerList::add(std::shared_ptr<Observer> o) {
  base::WriteGuard guard(lock_);
  observers_.push_back(std::move(o));
}

void observerList::remove(const std::shared_ptr<Observer>& o) {
  // Waits for running deliveries to finish, since they hold the read lock throughout their
  // callbacks.
  base::WriteGuard guard(lock_);
  auto it = std::find(observers_.begin(), observers_.end(), o);
  if (it != observers_.end()) observers_.erase(it);
}

void observerList::localChange(const base::Context& ctx, const std::shared_ptr<Node>& node, const WriteRange& write) {
  base::ReadGuard guard(lock_);
  for (const auto& o : observers_) o->LocalChange(ctx, node, write);
}

void observerList::batchChanges(const base::Context& ctx, const std::vector<NodeChange>& changes) {
  base::ReadGuard guard(lock_);
  for (const auto& o : observers_) o->BatchChanges(ctx, changes);
}

void observerList::tlfHandleChange(const base::Context& ctx, const std::shared_ptr<const TlfHandle>& newHandle) {
  base::ReadGuard guard(lock_);
  for (const auto& o : observers_) o->TlfHandleChange(ctx, newHandle);
}

}  // namespace libtarn
