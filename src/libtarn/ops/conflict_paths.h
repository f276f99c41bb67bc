// What the conflict checks read from an op's final path. Conflict resolution
// sets the final paths before it asks; a path too short for the question is
// its programming error.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "libtarn/data/path.h"
#include "libtarn/ops/cr_actions.h"

namespace libtarn {

// The pointer of the node above the path's last one.
inline BlockPointer parentPointer(const path& p) {
  if (p.nodes.size() < 2) base::Fatal("a conflict check needs a final path with a parent: " + p.DebugString());
  return p.nodes[p.nodes.size() - 2];
}

// An action of kind A made from the arguments, as the checks return it.
template <typename A, typename... Args>
std::shared_ptr<crAction> action(Args&&... args) {
  return std::make_shared<A>(std::forward<Args>(args)...);
}

}  // namespace libtarn
